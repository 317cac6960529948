"""The I/O card."""

import threading
import time
from ctypes import byref, c_int32
from typing import List, NamedTuple

from ._device import UdpDevice
from ._records import CardConnectionData

VALUES = 7
_INT32 = range(-(2**31), 2**31)
READ_LIMIT = 1.0  # seconds a read waits for the card's next datagram


class _Values(NamedTuple):
    main: List[int]  # the seven main-controller values, raw
    servo: List[int]  # the seven servo values, raw


class CardReading(_Values):
    """(main, servo), and `timed_out`: True when no datagram came within the read's 1 s.

    It unpacks and compares as the pair (main, servo).
    """

    def __new__(cls, main, servo, timed_out=False):
        reading = super().__new__(cls, main, servo)
        reading.timed_out = timed_out
        return reading

    def __repr__(self):
        return f"CardReading(main={self.main!r}, servo={self.servo!r}, timed_out={self.timed_out})"


class IoCard(UdpDevice):
    """The I/O card at `ip` (dotted IPv4 or host name).

    The card streams its datagrams to local UDP port 5556; read() takes the
    oldest one waiting, or waits up to 1 s for the next. A read that runs out
    of time is no error: it returns seven zeros in each list, with timed_out
    set. write(offsets)
    sends the axis offsets (signed 32-bit integers, raw) to the card's port
    5555. Values are the card's own; no unit conversion applies.

    Threads: read() and write() may run at the same time from two threads on
    one IoCard, and close() from a third ends a waiting read at once, which
    then raises OrvaneError with code 66. After close() every call raises
    ValueError; close() again does nothing.
    """

    def __init__(self, ip, library=None):
        self._closing = threading.Lock()
        super().__init__(library, "initOlimex", ip, CardConnectionData())

    def read(self):
        """The card's next datagram as a CardReading (main, servo); zeros and timed_out after 1 s without one."""
        self._check_open()
        main, servo = (c_int32 * VALUES)(), (c_int32 * VALUES)()
        main_count, servo_count = c_int32(VALUES), c_int32(VALUES)
        start = time.monotonic()
        self._library.call("readOlimex", byref(self._connection), main, byref(main_count), servo, byref(servo_count))
        waited = time.monotonic() - start
        main, servo = main[: main_count.value], servo[: servo_count.value]
        # The library clears the time-out: it shows as zeros after the whole wait.
        timed_out = waited >= READ_LIMIT and not any(main) and not any(servo)
        return CardReading(main, servo, timed_out)

    def write(self, offsets):
        """Sends the offsets (any number of signed 32-bit integers; the card keeps the first seven)."""
        self._check_open()
        values = [int(value) for value in offsets]
        for value in values:
            if value not in _INT32:
                raise ValueError(f"offset {value} does not fit a signed 32-bit integer")
        array = (c_int32 * len(values))(*values)
        self._library.call("writeOlimex", byref(self._connection), array, len(values))

    def close(self):
        """Closes the connection; does nothing once closed."""
        with self._closing:
            if self._closed:
                return
            self._closed = True
            self._library.call("closeOlimex", byref(self._connection))

    def __repr__(self):
        return f"IoCard({self.address!r}, connection {self.connection_id}{', closed' if self._closed else ''})"
