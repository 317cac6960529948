"""Finding and loading the library, and every export's declaration."""

import ctypes
import os
import sys
import threading
from ctypes import POINTER, byref, c_char, c_char_p, c_double, c_float, c_int32, c_uint8, c_void_p

from ._errors import LibraryError, take_outcome
from ._records import CardConnectionData, ErrorRecord, GripperConnectionData, SensorConnectionData

LIBRARY_NAME = "Orvane.dll" if sys.platform == "win32" else "liborvane.so"

_Error = POINTER(ErrorRecord)
_Sensor = POINTER(SensorConnectionData)
_Card = POINTER(CardConnectionData)
_Gripper = POINTER(GripperConnectionData)
_Int32s = POINTER(c_int32)
_Bytes = POINTER(c_uint8)

# name: (result, parameters); every device call ends with error in, error out.
_EXPORTS = {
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


class Library:
    """The loaded library with every export declared.

    path: the file to load; None takes $ORVANE_LIBRARY, else the platform's
    name (liborvane.so, Orvane.dll) found by the platform's loader rules.
    Raises LibraryError when it cannot be loaded, lacks an export, or its
    readiness query does not report it ready.
    """

    def __init__(self, path=None):
        self.path = os.fspath(path) if path is not None else os.environ.get("ORVANE_LIBRARY") or LIBRARY_NAME
        try:
            self._dll = ctypes.CDLL(self.path)
        except OSError as error:
            raise LibraryError(f"cannot load {self.path}: {error}") from error
        self._functions = {}
        for name, (result, parameters) in _EXPORTS.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                raise LibraryError(f"{self.path} lacks {name}") from None
            function.restype = result
            function.argtypes = parameters
            self._functions[name] = function
        ready, text = self.status()
        # A library that is not ready does nothing and writes no record, so
        # every call would look like a success.
        if not ready:
            raise LibraryError(f"{self.path} is not ready: {text}")

    def status(self):
        """(ready, text) from the readiness query."""
        text = ctypes.create_string_buffer(256)
        result = self._functions["LVDLLStatus"](text, len(text), None)
        return result == 0, text.value.decode("utf-8", "replace")

    def call(self, name, *arguments):
        """Calls a device export with a clear error record; raises OrvaneError on failure."""
        error = ErrorRecord()
        self._functions[name](*arguments, None, byref(error))
        take_outcome(error, name)

    def call_discarding(self, name, *arguments):
        """Calls a device export with no error record out: its outcome is dropped."""
        self._functions[name](*arguments, None, None)

    def __repr__(self):
        return f"Library({self.path!r})"


_loaded = {}
_loading = threading.Lock()


def load_library(library=None):
    """The Library for `library` (a Library, a path or None), loaded once per path."""
    if isinstance(library, Library):
        return library
    key = os.fspath(library) if library is not None else os.environ.get("ORVANE_LIBRARY") or LIBRARY_NAME
    with _loading:
        if key not in _loaded:
            _loaded[key] = Library(key)
        return _loaded[key]


def encode_address(ip):
    """The C text of an address given as str or bytes."""
    text = ip.encode("utf-8") if isinstance(ip, str) else bytes(ip)
    if b"\0" in text:
        raise ValueError("an address cannot hold a zero byte")
    return text
