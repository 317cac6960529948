"""Failures of the library's calls, raised as exceptions of one class per kind."""

from typing import Dict, Optional, Tuple, Type

from ._records import ErrorRecord, release_text, text_bytes

# The codes of orvane_errors.h, by the names it gives them without the
# ORVANE_ERROR_ prefix (a test holds the two alike).
# Network steps (sensor and I/O card).
INVALID_ARGUMENT = 1
BAD_ADDRESS = 54
TIMEOUT = 56
PORT_IN_USE = 60
OUT_OF_MEMORY = 61
NETWORK = 62
CLOSED = 66
DATAGRAM_TOO_LARGE = 113
# CAN channel; the CAN interface library's own codes pass unchanged.
CAN_LIBRARY_MISSING = 5001
CAN_FUNCTION_MISSING = 5002
CAN_RECEIVE_TIMEOUT = -536870911

ERROR_CODES: Dict[str, int] = {
    "INVALID_ARGUMENT": INVALID_ARGUMENT,
    "BAD_ADDRESS": BAD_ADDRESS,
    "TIMEOUT": TIMEOUT,
    "PORT_IN_USE": PORT_IN_USE,
    "OUT_OF_MEMORY": OUT_OF_MEMORY,
    "NETWORK": NETWORK,
    "CLOSED": CLOSED,
    "DATAGRAM_TOO_LARGE": DATAGRAM_TOO_LARGE,
    "CAN_LIBRARY_MISSING": CAN_LIBRARY_MISSING,
    "CAN_FUNCTION_MISSING": CAN_FUNCTION_MISSING,
    "CAN_RECEIVE_TIMEOUT": CAN_RECEIVE_TIMEOUT,
}
_NAMES = {code: name for name, code in ERROR_CODES.items()}


def is_can_interface_code(code: int) -> bool:
    """Whether `code` is one of the CAN interface library's own: they have the high bit set."""
    return code < 0


def code_text(code: int) -> str:
    """"56 (TIMEOUT)", or for the CAN interface library's codes "0xE0000103 (-536870653)"."""
    if is_can_interface_code(code):
        described = f"0x{code & 0xFFFFFFFF:08X} ({code}"
        return described + (f", {_NAMES[code]})" if code in _NAMES else ")")
    return f"{code} ({_NAMES[code]})" if code in _NAMES else str(code)


class LibraryError(OSError):
    """The library cannot be loaded, lacks an export, or is not ready."""


class OrvaneError(Exception):
    """A device call failed: the error record it returned, or a failure the package found for it.

    call     the export that failed, e.g. "readFTSensor"
    code     the record's code (signed 32-bit); the CAN interface library's own codes as it gave them
    source   the record's source: the routine, "<ERR>", a line feed and what failed
    status   the record's status byte (non-zero)
    routine  the routine of `source` ("_read-FT-sensor"), or "" when it names none
    text     what failed, the library's own words: `source` after its routine

    Its subclasses name the kind: DeviceTimeoutError, ClosedWhileWaitingError,
    AddressError, CanLibraryError, DeviceError.
    """

    def __init__(self, call: str, code: int, source: str, status: int = 1) -> None:
        self.call = call
        self.code = code
        self.source = source
        self.status = status
        routine, marker, text = source.partition("<ERR>")
        self.routine = routine if marker else ""
        self.text = " ".join((text if marker else source).split())
        super().__init__(self._message())

    def _message(self) -> str:
        kind = "CAN interface library code" if is_can_interface_code(self.code) else "code"
        return f"{self.call} failed, {kind} {code_text(self.code)}: {self.text or '(no text)'}"

    def __reduce__(self) -> Tuple[Type["OrvaneError"], Tuple[str, int, str, int]]:
        return type(self), (self.call, self.code, self.source, self.status)


class DeviceTimeoutError(OrvaneError, TimeoutError):
    """Nothing came within the call's limit: a sensor read (1 ms), a card read (1 s).

    Code 56 (TIMEOUT). A TimeoutError too, as Python's own time-outs are.
    """


class ClosedWhileWaitingError(OrvaneError):
    """close() from another thread ended the call while it waited: code 66 (CLOSED)."""


class AddressError(OrvaneError):
    """The device's address or the local port: code 54 (BAD_ADDRESS), code 60 (PORT_IN_USE),
    or a host name that did not resolve at open (code 1, INVALID_ARGUMENT)."""


class CanLibraryError(OrvaneError):
    """The CAN interface library: missing (5001), lacking a function (5002), or one of its own
    codes, shown in hex as it documents them."""


class DeviceError(OrvaneError):
    """Any other failure of a device call: a closed or unknown connection (1), the system's
    networking (62), memory (61), a datagram too large (113)."""


_KINDS: Dict[int, Type[OrvaneError]] = {
    TIMEOUT: DeviceTimeoutError,
    CAN_RECEIVE_TIMEOUT: DeviceTimeoutError,
    CLOSED: ClosedWhileWaitingError,
    BAD_ADDRESS: AddressError,
    PORT_IN_USE: AddressError,
    CAN_LIBRARY_MISSING: CanLibraryError,
    CAN_FUNCTION_MISSING: CanLibraryError,
}


def error_class(code: int) -> Type[OrvaneError]:
    """The exception class of a failure with `code`."""
    kind = _KINDS.get(code)
    if kind is not None:
        return kind
    return CanLibraryError if is_can_interface_code(code) else DeviceError


def device_error(call: str, code: int, source: str, status: int = 1) -> OrvaneError:
    """The exception of its kind for a failed call."""
    return error_class(code)(call, code, source, status)


def take_outcome(record: ErrorRecord, call: str) -> Optional[OrvaneError]:
    """Releases the record's source and clears the record; the exception when it reported an error."""
    source = text_bytes(record.source)
    release_text(record.source)
    record.source = None
    status, code = record.status, record.code
    record.status, record.code = 0, 0
    if not status:
        return None
    return device_error(call, code, source.decode("utf-8", "replace"), status)


def raise_outcome(record: ErrorRecord, call: str) -> None:
    """Releases the record's source and raises when the record reports an error."""
    error = take_outcome(record, call)
    if error is not None:
        raise error
