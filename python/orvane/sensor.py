"""The force/torque sensor."""

import threading
from ctypes import byref, c_double, c_int32, c_void_p
from typing import NamedTuple, Tuple

from ._device import UdpDevice
from ._records import SensorConnectionData, release_text_array, text_array_items


class SensorReading(NamedTuple):
    forces: Tuple[float, float, float]  # Fx, Fy, Fz [N]
    torques: Tuple[float, float, float]  # Tx, Ty, Tz [N m]
    rdt_sequence: int
    internal_sequence: int
    status: int  # the sensor's status word


class Sensor(UdpDevice):
    """A force/torque sensor at `ip` (dotted IPv4 or host name), on UDP port 49152.

    read() asks for one sample and returns it in N and N m; bias() makes the
    sensor take its present load as zero; close() ends the connection (also
    at the end of a with block; calling it again does nothing). A read that
    gets no answer within its 1 ms limits raises OrvaneError with code 56.
    An address that does not resolve opens without error and fails at the
    first read or bias with code 1.

    Threads: calls on one Sensor take turns.
    """

    PORT = 49152

    def __init__(self, ip, library=None):
        self._header = c_void_p()  # kept across reads: the library resizes it in place
        self._forces = (c_double * 3)()
        self._torques = (c_double * 3)()
        self._lock = threading.Lock()
        super().__init__(library, "initFTSensor", ip, SensorConnectionData())

    def read(self):
        """One sample as a SensorReading: forces [N], torques [N m] and the reply's header fields."""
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
            fields = [int.from_bytes(field, "big") for field in text_array_items(self._header.value)]
            fields += [0] * (3 - len(fields))
            return SensorReading(
                tuple(self._forces[: forces_count.value]),
                tuple(self._torques[: torques_count.value]),
                fields[0],
                fields[1],
                fields[2],
            )

    def bias(self):
        """Makes the sensor take the load of this moment as zero."""
        with self._lock:
            self._check_open()
            self._library.call("biasFTSensor", byref(self._connection))

    def close(self):
        """Stops the sensor's stream and closes the connection; does nothing once closed."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            try:
                self._library.call("closeFTSensor", byref(self._connection))
            finally:
                release_text_array(self._header.value)
                self._header.value = None

    def __repr__(self):
        return f"Sensor({self.address!r}, connection {self.connection_id}{', closed' if self._closed else ''})"
