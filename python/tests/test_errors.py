"""The package's error codes are those the C header names, and each failure raises the class of its kind."""

import pathlib
import pickle
import re
import unittest

import orvane
from orvane import _errors

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "orvane_errors.h"


def header_codes():
    text = HEADER.read_text()
    return {name: int(value) for name, value in re.findall(r"\bORVANE_ERROR_(\w+)\s*=\s*(-?\d+)", text)}


class ErrorCodesTest(unittest.TestCase):
    def test_the_table_is_the_header_s(self):
        codes = header_codes()
        self.assertIn("TIMEOUT", codes)  # the header was read at all
        self.assertEqual(orvane.ERROR_CODES, codes)

    def test_the_package_names_each_code_once_as_the_header_does(self):
        codes = {name: getattr(orvane, name) for name in orvane.__all__ if isinstance(getattr(orvane, name), int)}
        self.assertEqual(codes, header_codes())



class KindsTest(unittest.TestCase):
    def test_each_code_raises_the_class_of_its_kind_with_the_code_and_the_library_s_text(self):
        invalid_net = 0xE0000103 - 2**32
        cases = [
            # call, code, source, class, words of the message
            ("readFTSensor", orvane.TIMEOUT, "_read-FT-sensor<ERR>\nUDP Read: nothing within 1 ms",
             orvane.DeviceTimeoutError, "code 56 (TIMEOUT): UDP Read: nothing within 1 ms"),
            ("readOlimex", orvane.CLOSED, "_read-Olimex<ERR>\nclosed", orvane.ClosedWhileWaitingError, "66 (CLOSED)"),
            ("initFTSensor", orvane.PORT_IN_USE, "_init-FT-sensor<ERR>\nin use", orvane.AddressError, "60"),
            ("initOlimex", orvane.BAD_ADDRESS, "_init-Olimex<ERR>\nbad", orvane.AddressError, "54 (BAD_ADDRESS)"),
            ("initGripper", orvane.CAN_LIBRARY_MISSING, "CAN-Open<ERR>\ncannot load", orvane.CanLibraryError,
             "5001 (CAN_LIBRARY_MISSING)"),
            ("initGripper", invalid_net, "CAN-Open<ERR>\nErron on canOpen()", orvane.CanLibraryError,
             "CAN interface library code 0xE0000103 (-536870653): Erron on canOpen()"),
            ("writeOlimex", orvane.INVALID_ARGUMENT, "_write-Olimex<ERR>\nunset", orvane.DeviceError, "1 (INVALID"),
            ("readFTSensor", orvane.NETWORK, "_read-FT-sensor<ERR>\nfailed", orvane.DeviceError, "62 (NETWORK)"),
            ("readFTSensor", 4711, "", orvane.DeviceError, "code 4711: (no text)"),
        ]
        for call, code, source, kind, words in cases:
            with self.subTest(code=code):
                error = _errors.device_error(call, code, source)
                self.assertIs(type(error), kind)
                self.assertIsInstance(error, orvane.OrvaneError)
                self.assertEqual((error.call, error.code, error.source), (call, code, source))
                self.assertEqual(error.routine, source.partition("<ERR>")[0] if source else "")
                self.assertIn(words, str(error))
                self.assertTrue(str(error).startswith(call + " failed"), str(error))
                copy = pickle.loads(pickle.dumps(error))
                self.assertEqual((type(copy), str(copy)), (kind, str(error)))
        self.assertTrue(issubclass(orvane.DeviceTimeoutError, TimeoutError))


if __name__ == "__main__":
    unittest.main()
