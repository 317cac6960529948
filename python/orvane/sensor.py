"""The force/torque sensor."""

import threading
import time
from ctypes import byref, c_double, c_int32, c_void_p
from typing import Callable, Optional

from ._bulk import SensorSamples, read_sensor_samples
from ._device import UdpDevice
from ._library import LibraryChoice
from ._readings import SensorReading
from ._records import SensorConnectionData, release_text_array, text_array_items


class Sensor(UdpDevice[SensorConnectionData]):
    """A force/torque sensor at `ip` (a dotted IPv4 address or a host name), on UDP port 49152.

    read() asks for one sample and returns it in N and N m; read_many(n)
    reads n into arrays; bias() makes the sensor take its present load as
    zero; close() ends the connection (also at the end of a with block, and,
    with a ResourceWarning, when the object is collected; again, it does
    nothing). A read that gets no answer within its 1 ms limits raises
    DeviceTimeoutError. The local port 49152 is the sensor's: one Sensor at a
    time per host. An address the library would not read raises ValueError,
    a host name that does not resolve AddressError.

    Threads: calls on one Sensor take turns.
    """

    PORT = 49152
    KIND = "sensor"

    def __init__(self, ip: str, library: LibraryChoice = None) -> None:
        self._header = c_void_p()  # kept across reads: the library resizes it in place
        self._forces = (c_double * 3)()
        self._torques = (c_double * 3)()
        self._lock = threading.Lock()
        super().__init__(library, "initFTSensor", "closeFTSensor", ip, SensorConnectionData())

    def _release_function(self, close_call: str) -> Callable[[], None]:
        close, header = super()._release_function(close_call), self._header

        def release() -> None:
            try:
                close()
            finally:
                release_text_array(header.value)
                header.value = None

        return release

    def read(self) -> SensorReading:
        """One sample as a SensorReading; DeviceTimeoutError when the sensor did not answer within 1 ms."""
        with self._lock:
            self._check_open()
            forces_count, torques_count = c_int32(3), c_int32(3)
            self._library.call(
                "readFTSensor",
                byref(self._connection),
                byref(self._header),
                self._forces,
                byref(forces_count),
                self._torques,
                byref(torques_count),
            )
            monotonic, timestamp = time.monotonic(), time.time()
            fields = [int.from_bytes(field, "big") for field in text_array_items(self._header.value)]
            fields += [0] * (3 - len(fields))
            f, t = self._forces, self._torques
            return SensorReading((f[0], f[1], f[2]), (t[0], t[1], t[2]), fields[0], fields[1], fields[2],
                                 monotonic, timestamp)

    def read_many(self, n: int, rate_hz: Optional[float] = None) -> SensorSamples:
        """`n` samples into arrays (NumPy's when it is installed, else array.array), with a time-out
        flag per sample instead of an exception: see SensorSamples.

        rate_hz: samples a second on a fixed schedule (sample i due i / rate_hz
        after the first); None reads one after another as fast as they come.
        A sample that is late is read at once, and the schedule holds.
        Other failures raise, as read() does.
        """
        with self._lock:
            self._check_open()
            return read_sensor_samples(self._library, self._connection, self._header, n, rate_hz)

    def bias(self) -> None:
        """Makes the sensor take the load of this moment as zero."""
        with self._lock:
            self._check_open()
            self._library.call("biasFTSensor", byref(self._connection))

    def close(self) -> None:
        """Stops the sensor's stream and closes the connection; does nothing once closed.

        The endpoint is closed even when the stop message fails, which then raises.
        """
        with self._lock:
            self._close_once(stays_open_on_failure=False)
