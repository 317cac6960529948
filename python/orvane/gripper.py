"""The gripper on a CAN net."""

import ctypes
import math
import threading
import time
from ctypes import byref, c_float, c_int32, c_uint8
from typing import NamedTuple, Optional, Tuple

from ._device import Device
from ._errors import OrvaneError
from ._records import GripperConnectionData

_MM = 1000.0  # the library takes millimetres
_LOG_CAPACITY = 64 * 1024 + 1  # the whole log and its zero byte
# What a read gives when nothing arrived within 1 ms.
_NOTHING = (0, 8, bytes(range(1, 9)))


class _FrameFields(NamedTuple):
    identifier: int
    data: bytes  # the valid data bytes (at most 8)
    length: int  # the frame's data length code


class Frame(_FrameFields):
    """(identifier, data, length), and `timestamp`: when read() returned it, in
    seconds since the epoch (time.time()). It compares as those three fields
    alone; it prints its identifier and data in hex."""

    def __new__(cls, identifier, data, length, timestamp=None):
        frame = super().__new__(cls, identifier, data, length)
        frame.timestamp = time.time() if timestamp is None else timestamp
        return frame

    def __repr__(self):
        return f"Frame(identifier=0x{self.identifier:03X}, data={self.data.hex().upper()}, length={self.length})"


# The gripper's ranges in the library's units (mm, mm/s, mm/s^2, mm/s^3, A),
# as it forces values into them, in single precision.
_RANGES_MM = {
    "position": (-0.2, 68.2),
    "velocity": (0.0, 82.0),
    "acceleration": (0.0, 328.0),
    "jerk": (0.0, 10000.0),
    "current": (0.0, 6.5),
    "grip current": (-6.5, 6.5),
    "grip velocity": (0.0, 82.0),
}


def _single(value):
    return c_float(value).value


def _sent(name, value):
    """The value the library sends for `value` (library units), and whether it was forced."""
    given = _single(value)
    lo, hi = (_single(limit) for limit in _RANGES_MM[name])
    sent = min(max(given, lo), hi)
    return sent, sent != given


class MoveSent(NamedTuple):
    """What a move sent, in SI units, after the library forced it into range."""

    position_m: float
    velocity_m_s: float
    acceleration_m_s2: float
    jerk_m_s3: float
    current_a: float
    forced: Tuple[str, ...]  # the names of the values forced into range


class GripSent(NamedTuple):
    """What a grip sent, in SI units, after the library forced it into range."""

    current_a: float
    velocity_m_s: float
    forced: Tuple[str, ...]


class GripperReading(NamedTuple):
    frame: Optional[Frame]  # None when nothing arrived within 1 ms
    log: Optional[str]  # the message log, newest line first; None when not asked for


def _finite(name, value):
    value = float(value)
    if math.isnan(value):
        raise ValueError(f"{name} is not a number")
    return value


class Gripper(Device):
    """The gripper (module 12) on CAN net `net`.

    Values are SI: positions in m, velocities in m/s, accelerations in
    m/s^2, jerks in m/s^3, currents in A. The library takes millimetres and
    forces each value into the gripper's range (position -0.0002 to 0.0682 m,
    velocity 0 to 0.082 m/s, acceleration 0 to 0.328 m/s^2, jerk 0 to 10 m/s^3,
    current 0 to 6.5 A; a grip's current -6.5 to 6.5 A, its velocity 0 to
    0.082 m/s); move() and grip() return the values sent, with the names of
    those forced. NaN raises ValueError.

    Answers arrive as frames: read() polls one (waiting at most 1 ms) along
    with the message log. close() takes at least 0.5 s; when it fails the
    channel stays open and close() may be called again; once it succeeded,
    calling it again does nothing.

    Threads: calls on one Gripper take turns.
    """

    def __init__(self, net=0, library=None):
        super().__init__(library)
        self._connection = GripperConnectionData()
        self._lock = threading.RLock()
        self._log = None
        try:
            self._library.call("initGripper", int(net), byref(self._connection))
        except OrvaneError:
            # A failure after the open leaves the channel open: close it.
            if self._connection.can_handle != -1:
                self._library.call_discarding("closeGripper", byref(self._connection))
            raise
        self._closed = False

    @property
    def channel(self):
        """The CAN channel's handle."""
        return self._connection.can_handle

    @property
    def identifiers(self):
        """(send, receive, error) CAN identifiers."""
        c = self._connection
        return c.send_id, c.receive_id, c.error_id

    def move(self, position_m, velocity_m_s, acceleration_m_s2=0.328, jerk_m_s3=5.0, current_a=1.4):
        """Moves to `position_m` [m] at `velocity_m_s` [m/s], with `acceleration_m_s2` [m/s^2], `jerk_m_s3`
        [m/s^3] and at most `current_a` [A]. Returns the MoveSent: the values sent, in the same units."""
        values = [
            _finite("position", position_m) * _MM,
            _finite("velocity", velocity_m_s) * _MM,
            _finite("acceleration", acceleration_m_s2) * _MM,
            _finite("jerk", jerk_m_s3) * _MM,
            _finite("current", current_a),
        ]
        with self._lock:
            self._check_open()
            self._library.call("movposGripper", byref(self._connection), *values)
        names = ["position", "velocity", "acceleration", "jerk", "current"]
        sent = [_sent(name, value) for name, value in zip(names, values)]
        scale = [_MM, _MM, _MM, _MM, 1.0]
        forced = tuple(name for name, (_, was_forced) in zip(names, sent) if was_forced)
        return MoveSent(*(value / k for (value, _), k in zip(sent, scale)), forced)

    def grip(self, current_a, velocity_m_s):
        """Grips with `current_a` [A] (its sign gives the direction) at most at `velocity_m_s` [m/s].
        Returns the GripSent: the values sent, in the same units."""
        values = [_finite("current", current_a), _finite("velocity", velocity_m_s) * _MM]
        with self._lock:
            self._check_open()
            self._library.call("gripGripper", byref(self._connection), *values)
        (current, current_forced), (velocity, velocity_forced) = (
            _sent("grip current", values[0]),
            _sent("grip velocity", values[1]),
        )
        forced = tuple(name for name, was in [("current", current_forced), ("velocity", velocity_forced)] if was)
        return GripSent(current, velocity / _MM, forced)

    def write(self, data, length=None):
        """Sends one raw frame on the gripper's send identifier: the first 8 bytes of `data`
        (zeros where fewer), with `length` (default len(data)) as its data length code."""
        data = bytes(data)
        length = len(data) if length is None else int(length)
        if not 0 <= length <= 255:
            raise ValueError(f"length {length} does not fit a byte")
        buffer = (c_uint8 * len(data)).from_buffer_copy(data)
        with self._lock:
            self._check_open()
            self._library.call("writeGripper", byref(self._connection), length, buffer, len(data))

    def read(self, log=True):
        """Polls one received frame (at most 1 ms) as a GripperReading (frame, log)."""
        identifier, length, data = c_int32(), c_uint8(), (c_uint8 * 8)()
        with self._lock:
            self._check_open()
            if log and self._log is None:
                self._log = ctypes.create_string_buffer(_LOG_CAPACITY)
            text = self._log if log else None
            capacity = len(self._log) if log else 0
            self._library.call(
                "readGripper", byref(self._connection), byref(identifier), byref(length), data, 8, text, capacity
            )
            log_text = text.value.decode("ascii", "replace") if log else None
        raw = bytes(data)
        if (identifier.value, length.value, raw) == _NOTHING:
            return GripperReading(None, log_text)
        frame = Frame(identifier.value, raw[: min(length.value, 8)], length.value, time.time())
        return GripperReading(frame, log_text)

    def close(self):
        """Sends the closing message, waits 0.5 s and closes the channel; does nothing once closed."""
        with self._lock:
            if self._closed:
                return
            self._library.call("closeGripper", byref(self._connection))
            self._closed = True

    def __repr__(self):
        return f"Gripper(channel {self.channel}{', closed' if self._closed else ''})"
