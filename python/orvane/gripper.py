"""The gripper on a CAN net."""

import ctypes
import os
import threading
import time
from ctypes import byref, c_int32, c_uint8
from typing import NamedTuple, Optional, SupportsFloat, SupportsIndex, Tuple, Union

from ._can_library import use_can_library
from ._device import Device
from ._errors import OrvaneError
from ._inputs import INT32_MAX, INT32_MIN, Single, integer, real
from ._library import LibraryChoice
from ._records import GripperConnectionData

_LOG_CAPACITY = 64 * 1024 + 1  # the whole log and its zero byte
# What a read gives when nothing arrived within 1 ms.
_NOTHING = (0, 8, bytes(range(1, 9)))
_FRAME_BYTES = 8


class Frame(NamedTuple):
    """A received CAN frame, and when read() returned it. It prints its identifier and data in hex."""

    identifier: int
    """the frame's CAN identifier"""
    data: bytes
    """its valid data bytes (at most 8)"""
    length: int
    """its data length code"""
    monotonic: float
    """time.monotonic() as the read returned [s]"""
    timestamp: float
    """time.time() as the read returned [s since the epoch]"""

    def __repr__(self) -> str:
        return f"Frame(identifier=0x{self.identifier:03X}, data={self.data.hex().upper()}, length={self.length})"


# The gripper's ranges in the library's units (mm, mm/s, mm/s^2, mm/s^3, A),
# as it forces values into them, in single precision.
_RANGES = {
    "position": (-0.2, 68.2),
    "velocity": (0.0, 82.0),
    "acceleration": (0.0, 328.0),
    "jerk": (0.0, 10000.0),
    "current": (0.0, 6.5),
    "grip current": (-6.5, 6.5),
    "grip velocity": (0.0, 82.0),
}


def _sent(name: str, given: Single) -> Tuple[Single, bool]:
    """The value the library sends for `given`, and whether it was forced into range."""
    low, high = (Single(limit) for limit in _RANGES[name])
    sent = Single(min(max(given, low), high))
    return sent, sent != given


class MoveSent(NamedTuple):
    """What a move sent, as the gripper receives it (single precision), after the library forced it into
    range."""

    position_mm: Single
    velocity_mm_s: Single
    acceleration_mm_s2: Single
    jerk_mm_s3: Single
    current_a: Single
    forced: Tuple[str, ...]
    """the names of the values forced into range"""


class GripSent(NamedTuple):
    """What a grip sent, as the gripper receives it (single precision), after the library forced it into
    range."""

    current_a: Single
    velocity_mm_s: Single
    forced: Tuple[str, ...]
    """the names of the values forced into range"""


class GripperReading(NamedTuple):
    """What one poll of read() got."""

    frame: Optional[Frame]
    """the frame received, or None when nothing arrived within 1 ms"""
    log: Optional[str]
    """the message log, newest line first; None when not asked for"""


class Gripper(Device):
    """The gripper (module 12) on CAN net `net`.

    Values are the gripper's own units, as the library and the command-line
    tool take them: positions in mm, velocities in mm/s, accelerations in
    mm/s^2, jerks in mm/s^3, currents in A. Each goes to the gripper as a
    single-precision float, and the library forces it into the gripper's
    range (position -0.2 to 68.2 mm, velocity 0 to 82 mm/s, acceleration 0
    to 328 mm/s^2, jerk 0 to 10000 mm/s^3, current 0 to 6.5 A; a grip's
    current -6.5 to 6.5 A, its velocity 0 to 82 mm/s); move() and grip()
    return the values sent, with the names of those forced. NaN raises
    ValueError, what is no real number TypeError.

    can_library: the CAN interface library's file, where the one the system
    finds by name is not the one to use (see the package's guide for what
    each system allows); None leaves the finding to the library.

    Answers arrive as frames: read() polls one (waiting at most 1 ms) along
    with the message log. close() takes at least 0.5 s; when it fails the
    channel stays open and close() may be called again; once it succeeded,
    calling it again does nothing. A gripper left open is closed, with a
    ResourceWarning, when the object is collected.

    Threads: calls on one Gripper take turns.
    """

    def __init__(self, net: SupportsIndex = 0, library: LibraryChoice = None,
                 can_library: "Union[str, os.PathLike[str], None]" = None) -> None:
        super().__init__(library)
        self._net = integer("net", net, INT32_MIN, INT32_MAX)
        self._connection = GripperConnectionData()
        self._lock = threading.RLock()
        self._log: Optional[ctypes.Array[ctypes.c_char]] = None
        if can_library is not None:
            use_can_library(can_library)
        try:
            self._library.call("initGripper", self._net, byref(self._connection))
        except OrvaneError:
            # A failure after the open leaves the channel open: close it.
            if self._connection.can_handle != -1:
                self._library.call_discarding("closeGripper", byref(self._connection))
            raise
        library_, connection = self._library, self._connection

        def release() -> None:
            library_.call("closeGripper", byref(connection))

        self._opened(release)

    @property
    def net(self) -> int:
        """The CAN net."""
        return self._net

    @property
    def channel(self) -> int:
        """The CAN channel's handle."""
        return int(self._connection.can_handle)

    @property
    def identifiers(self) -> Tuple[int, int, int]:
        """(send, receive, error) CAN identifiers."""
        c = self._connection
        return int(c.send_id), int(c.receive_id), int(c.error_id)

    def move(self, position_mm: SupportsFloat, velocity_mm_s: SupportsFloat,
             acceleration_mm_s2: SupportsFloat = 328.0, jerk_mm_s3: SupportsFloat = 5000.0,
             current_a: SupportsFloat = 1.4) -> MoveSent:
        """Moves to `position_mm` [mm] at `velocity_mm_s` [mm/s], with `acceleration_mm_s2` [mm/s^2],
        `jerk_mm_s3` [mm/s^3] and at most `current_a` [A]. Returns the MoveSent: the values sent."""
        names = ("position", "velocity", "acceleration", "jerk", "current")
        given = [position_mm, velocity_mm_s, acceleration_mm_s2, jerk_mm_s3, current_a]
        values = [Single(real(name, value)) for name, value in zip(names, given)]
        with self._lock:
            self._check_open()
            self._library.call("movposGripper", byref(self._connection), *values)
        sent = [_sent(name, value) for name, value in zip(names, values)]
        forced = tuple(name for name, (_, was_forced) in zip(names, sent) if was_forced)
        position, velocity, acceleration, jerk, current = (value for value, _ in sent)
        return MoveSent(position, velocity, acceleration, jerk, current, forced)

    def grip(self, current_a: SupportsFloat, velocity_mm_s: SupportsFloat) -> GripSent:
        """Grips with `current_a` [A] (its sign gives the direction) at most at `velocity_mm_s` [mm/s].
        Returns the GripSent: the values sent."""
        current, velocity = Single(real("current", current_a)), Single(real("velocity", velocity_mm_s))
        with self._lock:
            self._check_open()
            self._library.call("gripGripper", byref(self._connection), current, velocity)
        (current_sent, current_forced), (velocity_sent, velocity_forced) = (
            _sent("grip current", current),
            _sent("grip velocity", velocity),
        )
        forced = tuple(name for name, was in [("current", current_forced), ("velocity", velocity_forced)] if was)
        return GripSent(current_sent, velocity_sent, forced)

    def write(self, data: Union[bytes, bytearray, memoryview], length: Optional[SupportsIndex] = None) -> None:
        """Sends one raw frame on the gripper's send identifier: `data` (up to 8 bytes; zeros where fewer),
        with `length` (default len(data), 0 to 255) as its data length code."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, not {type(data).__name__}: {data!r}")
        raw = bytes(data)
        if len(raw) > _FRAME_BYTES:
            raise ValueError(f"a frame holds at most {_FRAME_BYTES} data bytes, not {len(raw)}")
        code = len(raw) if length is None else integer("length", length, 0, 255)
        buffer = (c_uint8 * max(len(raw), 1)).from_buffer_copy(raw.ljust(1, b"\0"))
        with self._lock:
            self._check_open()
            self._library.call("writeGripper", byref(self._connection), code, buffer, len(raw))

    def read(self, log: bool = True) -> GripperReading:
        """Polls one received frame (at most 1 ms) as a GripperReading (frame, log)."""
        identifier, length, data = c_int32(), c_uint8(), (c_uint8 * _FRAME_BYTES)()
        with self._lock:
            self._check_open()
            if log and self._log is None:
                self._log = ctypes.create_string_buffer(_LOG_CAPACITY)
            text = self._log if log else None
            capacity = len(self._log) if log and self._log is not None else 0
            self._library.call(
                "readGripper", byref(self._connection), byref(identifier), byref(length), data, _FRAME_BYTES,
                text, capacity,
            )
            monotonic, timestamp = time.monotonic(), time.time()
            log_text = text.value.decode("ascii", "replace") if text is not None else None
        raw = bytes(data)
        if (identifier.value, length.value, raw) == _NOTHING:
            return GripperReading(None, log_text)
        frame = Frame(identifier.value, raw[: min(length.value, _FRAME_BYTES)], length.value, monotonic, timestamp)
        return GripperReading(frame, log_text)

    def close(self) -> None:
        """Sends the closing message, waits 0.5 s and closes the channel; does nothing once closed.

        When it fails the channel stays open, and close() may be called again."""
        with self._lock:
            self._close_once(stays_open_on_failure=True)

    def _describe(self) -> str:
        return f"net {self._net}, channel {self.channel}"
