"""Failures of the library's calls, raised as exceptions."""

from ._records import release_text, text_bytes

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

ERROR_CODES = {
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


class LibraryError(OSError):
    """The library cannot be loaded, lacks an export, or is not ready."""


class OrvaneError(Exception):
    """A device call failed: the error record it returned.

    call    the export that failed, e.g. "readFTSensor"
    code    the record's code (signed 32-bit)
    source  the record's source: the routine, "<ERR>", a line feed and what failed
    status  the record's status byte (non-zero)
    """

    def __init__(self, call, code, source, status=1):
        self.call = call
        self.code = code
        self.source = source
        self.status = status
        super().__init__(f"{call} failed, code {code}: {' '.join(source.split())}")


class OrvaneTimeout(OrvaneError, TimeoutError):
    """A device call got no answer within its limit: code 56 (TIMEOUT).

    An OrvaneError, so that handlers of every failure still take it, and a
    TimeoutError, as Python's own time-outs are.
    """


def take_outcome(record, call):
    """Releases the record's source and raises when the record reports an error."""
    source = text_bytes(record.source)
    release_text(record.source)
    record.source = None
    if record.status:
        kind = OrvaneTimeout if record.code == TIMEOUT else OrvaneError
        raise kind(call, record.code, source.decode("utf-8", "replace"), record.status)
