"""Naming the CAN interface library a gripper uses, where the library itself looks for it by name only."""

import ctypes
import os
import sys
import threading
from typing import Dict, Union

from ._errors import CAN_LIBRARY_MISSING, CanLibraryError

CAN_LIBRARY_NAME = "ntcan.dll" if sys.platform == "win32" else "libntcan.so"
_loaded: Dict[str, ctypes.CDLL] = {}  # kept loaded: the library binds it for good
_loading = threading.Lock()


def _refused(file: str, why: str) -> CanLibraryError:
    return CanLibraryError("initGripper", CAN_LIBRARY_MISSING, f"the CAN interface library {file}: {why}")


def use_can_library(path: "Union[str, os.PathLike[str]]") -> str:
    """Loads the CAN interface library at `path` so that the library's own search by name binds it.

    On Linux the library opens libntcan.so by name, which the dynamic loader
    answers with a library of that name already loaded: the file must carry
    that soname, and no other libntcan.so may be loaded before it. On Windows
    the file must be named ntcan.dll; its folder goes to the front of PATH,
    which the library searches after the folder of Orvane.dll, the program's
    folder and the system folder. Raises CanLibraryError (code 5001) when the
    file cannot be loaded or would not be the one bound.
    """
    file = os.path.abspath(os.fspath(path))
    with _loading:
        if file in _loaded:
            return file
        if sys.platform == "win32":
            if os.path.basename(file).lower() != CAN_LIBRARY_NAME:
                raise _refused(file, f"the library loads it by the name {CAN_LIBRARY_NAME}, so it must be so named")
            try:
                _loaded[file] = ctypes.WinDLL(file)
            except OSError as error:
                raise _refused(file, f"cannot be loaded: {error}") from None
            os.environ["PATH"] = os.path.dirname(file) + os.pathsep + os.environ.get("PATH", "")
            return file
        try:
            loaded = ctypes.CDLL(file)
        except OSError as error:
            raise _refused(file, f"cannot be loaded: {error}") from None
        try:
            by_name = ctypes.CDLL(CAN_LIBRARY_NAME, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
        except OSError:
            raise _refused(file, f"its soname is not {CAN_LIBRARY_NAME}, the name the library loads it by") from None
        if by_name._handle != loaded._handle:
            raise _refused(file, f"another {CAN_LIBRARY_NAME} is loaded in this program already; the library"
                           " binds one CAN interface library for the life of the process")
        _loaded[file] = loaded
        return file
