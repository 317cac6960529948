"""Finding and loading the library, and every export's declaration."""

import ctypes
import os
import platform
import struct
import sys
import threading
from ctypes import POINTER, byref, c_char, c_char_p, c_double, c_float, c_int32, c_uint8, c_void_p
from typing import Any, Dict, List, Optional, Tuple, Union

from ._errors import LibraryError, raise_outcome
from ._records import CardConnectionData, ErrorRecord, GripperConnectionData, SensorConnectionData

LIBRARY_NAME = "Orvane.dll" if sys.platform == "win32" else "liborvane.so"
# Where an installed wheel carries the library: beside this module.
_BUNDLED = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)

_Error = POINTER(ErrorRecord)
_Sensor = POINTER(SensorConnectionData)
_Card = POINTER(CardConnectionData)
_Gripper = POINTER(GripperConnectionData)
_Int32s = POINTER(c_int32)
_Bytes = POINTER(c_uint8)

# name: (result, parameters); every device call ends with error in, error out.
_EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    "LVDLLStatus": (c_int32, [POINTER(c_char), c_int32, POINTER(c_void_p)]),
    "initFTSensor": (None, [c_char_p, _Sensor, _Error, _Error]),
    "readFTSensor": (
        None,
        [_Sensor, POINTER(c_void_p), POINTER(c_double), _Int32s, POINTER(c_double), _Int32s, _Error, _Error],
    ),
    "biasFTSensor": (None, [_Sensor, _Error, _Error]),
    "closeFTSensor": (None, [_Sensor, _Error, _Error]),
    "initOlimex": (None, [c_char_p, _Card, _Error, _Error]),
    "readOlimex": (None, [_Card, _Int32s, _Int32s, _Int32s, _Int32s, _Error, _Error]),
    "writeOlimex": (None, [_Card, _Int32s, c_int32, _Error, _Error]),
    "closeOlimex": (None, [_Card, _Error, _Error]),
    "initGripper": (None, [c_int32, _Gripper, _Error, _Error]),
    "writeGripper": (None, [_Gripper, c_uint8, _Bytes, c_int32, _Error, _Error]),
    "movposGripper": (None, [_Gripper, c_float, c_float, c_float, c_float, c_float, _Error, _Error]),
    "gripGripper": (None, [_Gripper, c_float, c_float, _Error, _Error]),
    "readGripper": (
        None,
        [_Gripper, _Int32s, _Bytes, _Bytes, c_int32, POINTER(c_char), c_int32, _Error, _Error],
    ),
    "closeGripper": (None, [_Gripper, _Error, _Error]),
}
# The reads of the bulk loops, declared apart: their buffers are addresses
# inside the arrays being filled.
_BULK_EXPORTS: Dict[str, List[Any]] = {
    "readFTSensor": [_Sensor, POINTER(c_void_p), c_void_p, _Int32s, c_void_p, _Int32s, _Error, _Error],
    "readOlimex": [_Card, c_void_p, _Int32s, c_void_p, _Int32s, _Error, _Error],
}


def default_library() -> Tuple[str, str]:
    """(file, where it came from) of the library to load when none is given."""
    named = os.environ.get("ORVANE_LIBRARY")
    if named:
        return named, "named by ORVANE_LIBRARY"
    if os.path.isfile(_BUNDLED):
        return _BUNDLED, "carried by the package"
    return LIBRARY_NAME, "searched for by the system's loader"


def _binary_kind(header: bytes) -> Optional[Tuple[str, int]]:
    """("Windows", bits) or ("Linux", bits) for the first bytes of a library file, else None."""
    if header[:4] == b"\x7fELF" and header[4:5] in (b"\x01", b"\x02"):
        return "Linux", 32 if header[4] == 1 else 64
    if header[:2] == b"MZ" and len(header) >= 0x40:
        pe = int.from_bytes(header[0x3C:0x40], "little")
        machines = {0x014C: 32, 0x8664: 64, 0xAA64: 64}
        if header[pe : pe + 4] == b"PE\0\0" and len(header) >= pe + 6:
            bits = machines.get(int.from_bytes(header[pe + 4 : pe + 6], "little"))
            return ("Windows", bits) if bits else None
    return None


def describe_mismatch(header: bytes, system: str, python_bits: int) -> Optional[str]:
    """Why a library of these first bytes cannot load into this Python, or None when it could.

    system: platform.system() of this Python; python_bits: 32 or 64.
    """
    kind = _binary_kind(header)
    if kind is None:
        return None
    family, bits = kind
    wanted = "Windows" if system == "Windows" else "Linux"
    if family == "Windows" and wanted != "Windows":
        return f"it is a {bits}-bit Windows DLL, which Python on {system} cannot load: use liborvane.so there"
    if family == "Linux" and wanted == "Windows":
        return "it is a Linux shared library, which Python on Windows cannot load: use Orvane.dll there"
    if bits != python_bits:
        if family == "Windows":
            return (
                f"it is a {bits}-bit DLL and this Python is {python_bits}-bit; Windows loads a DLL only into "
                f"a process of its own width: use a {bits}-bit Python"
            )
        return f"it is a {bits}-bit library and this Python is {python_bits}-bit: run it with a {bits}-bit Python"
    return None


def _first_bytes(path: str, count: int = 4096) -> bytes:
    try:
        with open(path, "rb") as file:
            return file.read(count)
    except OSError:
        return b""


def _load_failure(path: str, origin: str, error: OSError) -> str:
    """The LibraryError text of a library that the system's loader refused."""
    why = describe_mismatch(_first_bytes(path), platform.system(), struct.calcsize("P") * 8) or str(error)
    return (
        f"cannot load {path} ({origin}): {why}. "
        "Name the library's file with library=PATH or in the environment variable ORVANE_LIBRARY"
    )


class Library:
    """The loaded library with every export declared.

    path: the file to load; None takes $ORVANE_LIBRARY, else the library an
    installed wheel carries, else the platform's name (liborvane.so,
    Orvane.dll) found by the platform's loader rules. Raises LibraryError when
    it cannot be loaded, lacks an export, or its readiness query does not
    report it ready.
    """

    def __init__(self, path: "Optional[Union[str, os.PathLike[str]]]" = None) -> None:
        if path is not None:
            self.path, origin = os.fspath(path), "named by library="
        else:
            self.path, origin = default_library()
        try:
            self._dll = ctypes.CDLL(self.path)
        except OSError as error:
            raise LibraryError(_load_failure(self.path, origin, error)) from error
        self._functions: Dict[str, Any] = {}
        self._bulk: Dict[str, Any] = {}
        for name, (result, parameters) in _EXPORTS.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                raise LibraryError(f"{self.path} lacks {name}") from None
            function.restype = result
            function.argtypes = parameters
            self._functions[name] = function
        for name, parameters in _BULK_EXPORTS.items():
            # A second function object of the same export, with its own declaration.
            bulk = self._dll[name]
            bulk.restype = None
            bulk.argtypes = parameters
            self._bulk[name] = bulk
        ready, text = self.status()
        # A library that is not ready does nothing and writes no record, so
        # every call would look like a success.
        if not ready:
            raise LibraryError(f"{self.path} is not ready: {text}")

    def status(self) -> Tuple[bool, str]:
        """(ready, text) from the readiness query."""
        text = ctypes.create_string_buffer(256)
        result = self._functions["LVDLLStatus"](text, len(text), None)
        return result == 0, text.value.decode("utf-8", "replace")

    def call(self, name: str, *arguments: Any) -> None:
        """Calls a device export with a clear error record; raises OrvaneError on failure."""
        error = ErrorRecord()
        self._functions[name](*arguments, None, byref(error))
        raise_outcome(error, name)

    def call_discarding(self, name: str, *arguments: Any) -> None:
        """Calls a device export with no error record out: its outcome is dropped."""
        self._functions[name](*arguments, None, None)

    def bulk_function(self, name: str) -> Any:
        """The export `name` declared for a bulk loop (buffers as addresses; error in, error out last)."""
        return self._bulk[name]

    def __repr__(self) -> str:
        return f"Library({self.path!r})"


_loaded: Dict[str, Library] = {}
_loading = threading.Lock()

LibraryChoice = Union[Library, str, "os.PathLike[str]", None]


def load_library(library: LibraryChoice = None) -> Library:
    """The Library for `library` (a Library, a path or None), loaded once per path."""
    if isinstance(library, Library):
        return library
    key = os.fspath(library) if library is not None else default_library()[0]
    with _loading:
        if key not in _loaded:
            _loaded[key] = Library(key if library is not None else None)
        return _loaded[key]

