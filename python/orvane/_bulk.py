"""Bulk reads: many samples into arrays allocated once, with no Python object kept per sample.

The library writes each sample's values straight into its place in the
arrays; the loop keeps no reading, tuple or list per sample, only the
temporaries of each call, which are gone before the next.
"""

import array
import ctypes
import importlib
import math
import sys
import time
from ctypes import byref, c_double, c_int32, c_uint32, c_void_p
from types import ModuleType
from typing import Any, List, Optional, Tuple

from ._errors import DeviceTimeoutError, take_outcome
from ._inputs import integer, real
from ._library import Library
from ._readings import (
    CARD_READ_LIMIT,
    CARD_VALUES,
    CardReading,
    SensorReading,
    card_read_timed_out,
    card_time_out,
    sensor_time_out,
)
from ._records import CardConnectionData, ErrorRecord, SensorConnectionData

_POINTER_SIZE = ctypes.sizeof(c_void_p)
_NUMPY_TYPES = {"d": "float64", "I": "uint32", "i": "int32", "B": "bool_"}
_ITEM_SIZES = {"d": 8, "I": 4, "i": 4, "B": 1}
assert all(array.array(code).itemsize == size for code, size in _ITEM_SIZES.items())


def numpy_module() -> Optional[ModuleType]:
    """NumPy when it is installed, else None (the arrays are then array.array)."""
    try:
        return importlib.import_module("numpy")
    except ImportError:
        return None


class _Arrays:
    """Zeroed arrays of one kind: NumPy's (n rows of `width`) or array.array (n * width, row after row)."""

    def __init__(self) -> None:
        self.numpy = numpy_module()

    def zeros(self, typecode: str, n: int, width: int = 1) -> Tuple[Any, int]:
        """The array and the address of its first element."""
        if self.numpy is not None:
            shape = (n, width) if width > 1 else (n,)
            made = self.numpy.zeros(shape, dtype=getattr(self.numpy, _NUMPY_TYPES[typecode]))
            return made, int(made.ctypes.data)
        # Repeated from one zero: exactly the size, with no temporary of it.
        plain = array.array(typecode, [0]) * (n * width)
        return plain, plain.buffer_info()[0]

    def row(self, values: Any, i: int, width: int) -> List[Any]:
        if self.numpy is not None:
            return list(values[i].tolist())
        return list(values[i * width : (i + 1) * width].tolist())


def _count(n: int) -> int:
    return integer("n", n, 0, sys.maxsize)


def _big_endian_fields(values: Any) -> None:
    """The header fields were copied as the sensor sent them, big-endian: in place into this host's order."""
    if sys.byteorder == "little":
        if isinstance(values, array.array):
            values.byteswap()
        else:
            values.byteswap(inplace=True)


class _Samples:
    """What both kinds of samples hold: the arrays' kind, how many rows, each row's times and time-out."""

    _rows = "rows"  # what a row is, for repr()

    def __init__(self, n: int) -> None:
        self._arrays = _Arrays()
        self._n = n
        zeros = self._arrays.zeros
        self.monotonic, _ = zeros("d", n)
        self.timestamp, _ = zeros("d", n)
        self.timed_out, _ = zeros("B", n)

    def __len__(self) -> int:
        return self._n

    @property
    def time_outs(self) -> int:
        """How many rows timed out."""
        return int(sum(self.timed_out))

    def _index(self, i: int) -> int:
        """`i` as an index from 0 (negative ones count from the end); IndexError past the rows."""
        return range(self._n)[i]

    def __repr__(self) -> str:
        kind = "numpy" if self._arrays.numpy is not None else "array.array"
        return f"{type(self).__name__}({self._n} {self._rows}, {self.time_outs} timed out, {kind})"


class SensorSamples(_Samples):
    """The samples of Sensor.read_many, one row each, in arrays.

    With NumPy installed each array is a numpy.ndarray, else an array.array:

    forces, torques      float64 [N], [N m]: shape (n, 3), or 3 n values, sample after sample
    rdt_sequence, internal_sequence, status
                         uint32, one a sample
    monotonic, timestamp float64 [s]: time.monotonic() and time.time() as each read returned
    timed_out            bool (uint8 in array.array): the sensor did not answer within 1 ms;
                         that sample's forces and torques are NaN, its header fields 0

    len() is the number of samples; reading(i) one of them as a SensorReading.
    """

    _rows = "samples"

    def __init__(self, n: int) -> None:
        super().__init__(n)
        zeros = self._arrays.zeros
        self.forces, self._forces_at = zeros("d", n, 3)
        self.torques, self._torques_at = zeros("d", n, 3)
        self.rdt_sequence, _ = zeros("I", n)
        self.internal_sequence, _ = zeros("I", n)
        self.status, _ = zeros("I", n)

    def reading(self, i: int) -> SensorReading:
        """Sample `i` as a SensorReading; DeviceTimeoutError when it timed out."""
        i = self._index(i)
        if self.timed_out[i]:
            raise sensor_time_out(f"sample {i} of read_many: no reply within 1 ms")
        f = self._arrays.row(self.forces, i, 3)
        t = self._arrays.row(self.torques, i, 3)
        return SensorReading(
            (f[0], f[1], f[2]),
            (t[0], t[1], t[2]),
            int(self.rdt_sequence[i]),
            int(self.internal_sequence[i]),
            int(self.status[i]),
            float(self.monotonic[i]),
            float(self.timestamp[i]),
        )


class CardSamples(_Samples):
    """The datagrams of IoCard.read_many, one row each, in arrays.

    With NumPy installed each array is a numpy.ndarray, else an array.array:

    main, servo          int32, raw: shape (n, 7), or 7 n values, datagram after datagram
    monotonic, timestamp float64 [s]: time.monotonic() and time.time() as each read returned
    timed_out            bool (uint8 in array.array): no datagram came within the read's 1 s;
                         that row is zeros

    len() is the number of reads; reading(i) one of them as a CardReading.
    """

    _rows = "reads"

    def __init__(self, n: int) -> None:
        super().__init__(n)
        zeros = self._arrays.zeros
        self.main, self._main_at = zeros("i", n, CARD_VALUES)
        self.servo, self._servo_at = zeros("i", n, CARD_VALUES)

    def reading(self, i: int) -> CardReading:
        """Read `i` as a CardReading; DeviceTimeoutError when it timed out."""
        i = self._index(i)
        if self.timed_out[i]:
            raise card_time_out(f"read {i} of read_many: no datagram within {CARD_READ_LIMIT * 1000:.0f} ms")
        return CardReading(
            tuple(self._arrays.row(self.main, i, CARD_VALUES)),
            tuple(self._arrays.row(self.servo, i, CARD_VALUES)),
            float(self.monotonic[i]),
            float(self.timestamp[i]),
        )


def _copy_header_fields(header: Optional[int], fields: Tuple[Any, Any, Any], i: int) -> None:
    """The header's three raw 4-byte fields into sample `i` of each field's array, as they lie in memory
    (big-endian: _big_endian_fields turns them once all are in)."""
    pointer, count = c_void_p.from_address, c_int32.from_address
    block = pointer(header).value if header else None
    if not block:
        return
    for k in range(min(count(block).value, 3)):
        element = pointer(block + 4 + k * _POINTER_SIZE).value
        text = pointer(element).value if element else None
        if text and count(text).value >= 4:
            fields[k][i] = c_uint32.from_address(text + 4).value


_NAN3 = (c_double * 3)(math.nan, math.nan, math.nan)


def read_sensor_samples(library: Library, connection: SensorConnectionData, header: c_void_p, n: int,
                        rate_hz: Optional[float]) -> SensorSamples:
    n = _count(n)
    period = None
    if rate_hz is not None:
        rate = real("rate_hz", rate_hz)
        if not 0 < rate < math.inf:
            raise ValueError(f"rate_hz {rate_hz!r} is not a positive rate")
        period = 1.0 / rate
    samples = SensorSamples(n)
    read = library.bulk_function("readFTSensor")
    error = ErrorRecord()
    forces_count, torques_count = c_int32(3), c_int32(3)
    forces_ref, torques_ref, error_ref = byref(forces_count), byref(torques_count), byref(error)
    connection_ref, header_ref = byref(connection), byref(header)
    forces_at, torques_at = samples._forces_at, samples._torques_at
    fields = (samples.rdt_sequence, samples.internal_sequence, samples.status)
    monotonic, timestamp, timed_out = samples.monotonic, samples.timestamp, samples.timed_out
    clock, wall, sleep = time.monotonic, time.time, time.sleep
    start = clock()
    for i in range(n):
        if period is not None:
            wait = start + i * period - clock()
            if wait > 0:
                sleep(wait)
        read(connection_ref, header_ref, forces_at + 24 * i, forces_ref, torques_at + 24 * i, torques_ref, None,
             error_ref)
        monotonic[i] = clock()
        timestamp[i] = wall()
        if error.status:
            failure = take_outcome(error, "readFTSensor")
            if failure is not None and not isinstance(failure, DeviceTimeoutError):
                raise failure
            del failure  # nothing of a time-out is kept
            timed_out[i] = True
            ctypes.memmove(forces_at + 24 * i, _NAN3, 24)
            ctypes.memmove(torques_at + 24 * i, _NAN3, 24)
            forces_count.value = torques_count.value = 3
            continue
        _copy_header_fields(header.value, fields, i)
    for values in fields:
        _big_endian_fields(values)
    return samples


def _all_zero(address: int, count: int) -> bool:
    return not any((c_int32 * count).from_address(address))


def read_card_samples(library: Library, connection: CardConnectionData, n: int) -> CardSamples:
    n = _count(n)
    samples = CardSamples(n)
    read = library.bulk_function("readOlimex")
    error = ErrorRecord()
    main_count, servo_count = c_int32(CARD_VALUES), c_int32(CARD_VALUES)
    main_ref, servo_ref, error_ref = byref(main_count), byref(servo_count), byref(error)
    connection_ref = byref(connection)
    row = 4 * CARD_VALUES
    main_at, servo_at = samples._main_at, samples._servo_at
    monotonic, timestamp, timed_out = samples.monotonic, samples.timestamp, samples.timed_out
    clock, wall, elapsed = time.monotonic, time.time, time.perf_counter
    for i in range(n):
        started = elapsed()
        read(connection_ref, main_at + row * i, main_ref, servo_at + row * i, servo_ref, None, error_ref)
        waited = elapsed() - started
        monotonic[i] = clock()
        timestamp[i] = wall()
        if error.status:
            failure = take_outcome(error, "readOlimex")
            if failure is not None:
                raise failure
        if waited >= CARD_READ_LIMIT / 2 and card_read_timed_out(
            waited, _all_zero(main_at + row * i, CARD_VALUES), _all_zero(servo_at + row * i, CARD_VALUES)
        ):
            timed_out[i] = True
        if main_count.value != CARD_VALUES or servo_count.value != CARD_VALUES:
            main_count.value = servo_count.value = CARD_VALUES
    return samples

