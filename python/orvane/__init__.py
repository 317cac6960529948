"""The work-cell device library from Python: the force/torque sensor, the I/O card and the gripper.

    from orvane import Sensor
    with Sensor("192.168.1.1") as sensor:
        sensor.bias()
        print(sensor.read().forces)   # (Fx, Fy, Fz) in N
"""

from ._errors import (
    BAD_ADDRESS,
    CAN_FUNCTION_MISSING,
    CAN_LIBRARY_MISSING,
    CAN_RECEIVE_TIMEOUT,
    CLOSED,
    DATAGRAM_TOO_LARGE,
    ERROR_CODES,
    INVALID_ARGUMENT,
    NETWORK,
    OUT_OF_MEMORY,
    PORT_IN_USE,
    TIMEOUT,
    LibraryError,
    OrvaneError,
    OrvaneTimeout,
)
from ._library import LIBRARY_NAME, Library, load_library
from .card import CardReading, IoCard
from .gripper import Frame, GripSent, Gripper, GripperReading, MoveSent
from .sensor import Sensor, SensorReading

__all__ = [
    "BAD_ADDRESS",
    "CAN_FUNCTION_MISSING",
    "CAN_LIBRARY_MISSING",
    "CAN_RECEIVE_TIMEOUT",
    "CLOSED",
    "DATAGRAM_TOO_LARGE",
    "ERROR_CODES",
    "INVALID_ARGUMENT",
    "NETWORK",
    "OUT_OF_MEMORY",
    "PORT_IN_USE",
    "TIMEOUT",
    "LIBRARY_NAME",
    "CardReading",
    "Frame",
    "GripSent",
    "Gripper",
    "GripperReading",
    "IoCard",
    "Library",
    "LibraryError",
    "MoveSent",
    "OrvaneError",
    "OrvaneTimeout",
    "Sensor",
    "SensorReading",
    "load_library",
]
__version__ = "0.2.0"
