"""The I/O card."""

import threading
from ctypes import byref, c_int32
from typing import List, NamedTuple

from ._device import UdpDevice
from ._records import CardConnectionData

VALUES = 7
_INT32 = range(-(2**31), 2**31)


class CardReading(NamedTuple):
    main: List[int]  # the seven main-controller values, raw
    servo: List[int]  # the seven servo values, raw


class IoCard(UdpDevice):
    """The I/O card at `ip` (dotted IPv4 or host name).

    The card streams its datagrams to local UDP port 5556; read() takes the
    oldest one waiting, or waits up to 1 s for the next. A read that runs out
    of time is no error: it returns seven zeros in each list. write(offsets)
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
        """The card's next datagram as a CardReading (main, servo); zeros after 1 s without one."""
        self._check_open()
        main, servo = (c_int32 * VALUES)(), (c_int32 * VALUES)()
        main_count, servo_count = c_int32(VALUES), c_int32(VALUES)
        self._library.call("readOlimex", byref(self._connection), main, byref(main_count), servo, byref(servo_count))
        return CardReading(main[: main_count.value], servo[: servo_count.value])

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
