"""The I/O card."""

import threading
import time
from ctypes import byref, c_int32
from typing import Iterable, SupportsIndex

from ._bulk import CardSamples, read_card_samples
from ._device import UdpDevice
from ._inputs import integer
from ._library import LibraryChoice
from ._readings import CARD_READ_LIMIT, CARD_VALUES, CardReading, card_read_timed_out, card_time_out
from ._records import CardConnectionData


class IoCard(UdpDevice[CardConnectionData]):
    """The I/O card at `ip` (a dotted IPv4 address or a host name).

    The card streams its datagrams to local UDP port 5556; read() takes the
    oldest one waiting, or waits up to 1 s for the next, and raises
    DeviceTimeoutError when none comes (as the sensor's read does);
    read_many(n) reads n into arrays. write(offsets) sends the axis offsets
    (signed 32-bit integers, raw) to the card's port 5555. Values are the
    card's own; no unit conversion applies. close() ends the connection (also
    at the end of a with block, and, with a ResourceWarning, when the object
    is collected; again, it does nothing).

    Threads: read() and write() may run at the same time from two threads on
    one IoCard, and close() from a third ends a waiting read at once, which
    then raises ClosedWhileWaitingError. After close() every other call
    raises ValueError.
    """

    PORT = 5556
    KIND = "card"

    def __init__(self, ip: str, library: LibraryChoice = None) -> None:
        self._closing = threading.Lock()
        super().__init__(library, "initOlimex", "closeOlimex", ip, CardConnectionData())

    def read(self) -> CardReading:
        """The card's next datagram as a CardReading; DeviceTimeoutError after 1 s without one."""
        self._check_open()
        main, servo = (c_int32 * CARD_VALUES)(), (c_int32 * CARD_VALUES)()
        main_count, servo_count = c_int32(CARD_VALUES), c_int32(CARD_VALUES)
        started = time.perf_counter()
        self._library.call("readOlimex", byref(self._connection), main, byref(main_count), servo,
                           byref(servo_count))
        waited = time.perf_counter() - started
        monotonic, timestamp = time.monotonic(), time.time()
        main_values, servo_values = tuple(main[: main_count.value]), tuple(servo[: servo_count.value])
        if card_read_timed_out(waited, not any(main_values), not any(servo_values)):
            raise card_time_out(f"no datagram from the card within {CARD_READ_LIMIT * 1000:.0f} ms")
        return CardReading(main_values, servo_values, monotonic, timestamp)

    def read_many(self, n: int) -> CardSamples:
        """The card's next `n` datagrams into arrays (NumPy's when it is installed, else array.array),
        with a time-out flag per read instead of an exception: see CardSamples. The card sets the pace.
        Other failures raise, as read() does."""
        self._check_open()
        return read_card_samples(self._library, self._connection, n)

    def write(self, offsets: Iterable[SupportsIndex]) -> None:
        """Sends the offsets: signed 32-bit integers (any number; the card keeps the first seven).

        What is no integer (1.5, "2") raises TypeError, a value out of range ValueError: none is rounded.
        """
        self._check_open()
        values = [integer(f"offset {i}", value) for i, value in enumerate(offsets)]
        array = (c_int32 * len(values))(*values)
        self._library.call("writeOlimex", byref(self._connection), array, len(values))

    def close(self) -> None:
        """Closes the connection and ends a read waiting in another thread; does nothing once closed."""
        with self._closing:
            self._close_once(stays_open_on_failure=False)
