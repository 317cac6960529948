"""Failures of the library's calls, raised as exceptions."""

from ._records import release_text, text_bytes

# Codes of the network steps (sensor and I/O card).
INVALID_ARGUMENT = 1
ILL_FORMED_ADDRESS = 54
TIME_OUT = 56
PORT_IN_USE = 60
OUT_OF_MEMORY = 61
NETWORK_ERROR = 62
CLOSED_WHILE_WAITING = 66
DATAGRAM_TOO_LONG = 113
# Codes of the CAN channel; the CAN interface library's own codes pass unchanged.
CAN_LIBRARY_NOT_LOADED = 5001
CAN_LIBRARY_INCOMPLETE = 5002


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


def take_outcome(record, call):
    """Releases the record's source and raises when the record reports an error."""
    source = text_bytes(record.source)
    release_text(record.source)
    record.source = None
    if record.status:
        raise OrvaneError(call, record.code, source.decode("utf-8", "replace"), record.status)
