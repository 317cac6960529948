"""Finding the library, and what a load failure tells the user."""

import os
import tempfile
import unittest
from unittest import mock

import orvane
from orvane import _library


def pe_header(machine):
    """The first bytes of a Windows DLL built for `machine`."""
    header = bytearray(0x48)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = (0x40).to_bytes(4, "little")
    header[0x40:0x44] = b"PE\0\0"
    header[0x44:0x46] = machine.to_bytes(2, "little")
    return bytes(header)


def elf_header(elf_class):
    return b"\x7fELF" + bytes([elf_class]) + bytes(11)


X86, X64 = 0x014C, 0x8664


class MismatchTest(unittest.TestCase):
    def test_a_library_this_python_cannot_load_is_named_for_what_it_is(self):
        cases = [
            # header, system, bits of this Python, a text of the sentence (None: loadable)
            (pe_header(X86), "Linux", 64, "a 32-bit Windows DLL, which Python on Linux cannot load: use liborvane.so"),
            (pe_header(X86), "Windows", 64, "this Python is 64-bit; Windows loads a DLL only into a process of its own"),
            (pe_header(X86), "Windows", 32, None),
            (pe_header(X64), "Windows", 32, "use a 64-bit Python"),
            (elf_header(2), "Windows", 32, "a Linux shared library, which Python on Windows cannot load: use Orvane.dll"),
            (elf_header(2), "Linux", 64, None),
            (elf_header(1), "Linux", 64, "a 32-bit library and this Python is 64-bit"),
            (pe_header(0x01C4), "Linux", 64, None),  # a machine it does not know: the loader's own words
            (pe_header(X86)[:0x30], "Linux", 64, None),
            (b"", "Linux", 64, None),
        ]
        for header, system, bits, text in cases:
            with self.subTest(header=header[:6], system=system, bits=bits):
                sentence = _library.describe_mismatch(header, system, bits)
                if text is None:
                    self.assertIsNone(sentence)
                else:
                    self.assertIn(text, sentence)


class LoadFailureTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dll = os.path.join(folder.name, "Orvane.dll")
        with open(self.dll, "wb") as file:
            file.write(pe_header(X86) + bytes(512))
        self.bundled = os.path.join(folder.name, "liborvane.so")
        open(self.bundled, "wb").close()

    def assert_load_fails(self, path, *texts):
        with self.assertRaises(orvane.LibraryError) as raised:
            orvane.Library(path)
        for text in texts + ("library=PATH", "ORVANE_LIBRARY"):
            self.assertIn(text, str(raised.exception))
        return str(raised.exception)

    def test_the_windows_dll_given_here_is_named_so(self):
        message = self.assert_load_fails(self.dll, self.dll, "named by library=", "a 32-bit Windows DLL")
        self.assertNotIn("ELF", message)

    def test_a_library_named_in_the_environment_says_so(self):
        with mock.patch.dict(os.environ, {"ORVANE_LIBRARY": self.dll}):
            self.assert_load_fails(None, "named by ORVANE_LIBRARY", "Windows DLL")

    def test_a_missing_library_says_how_to_name_one(self):
        self.assert_load_fails("no-such-orvane-library.so", "no-such-orvane-library.so")

    def test_the_environment_comes_before_the_library_the_package_carries(self):
        with mock.patch.object(_library, "_BUNDLED", self.bundled):
            with mock.patch.dict(os.environ, {"ORVANE_LIBRARY": self.dll}):
                self.assertEqual(_library.default_library(), (self.dll, "named by ORVANE_LIBRARY"))
            with mock.patch.dict(os.environ):
                os.environ.pop("ORVANE_LIBRARY", None)
                self.assertEqual(_library.default_library(), (self.bundled, "carried by the package"))
                os.remove(self.bundled)
                self.assertEqual(_library.default_library(), (_library.LIBRARY_NAME, "searched for by the system's loader"))


if __name__ == "__main__":
    unittest.main()
