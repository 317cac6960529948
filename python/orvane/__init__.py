"""The work-cell device library from Python: the force/torque sensor, the I/O card and the gripper.

    import orvane
    with orvane.Sensor("192.168.1.1") as sensor:
        sensor.bias()
        print(sensor.read().forces)   # (Fx, Fy, Fz) in N

Errors are OrvaneError, by kind: DeviceTimeoutError, ClosedWhileWaitingError,
AddressError, CanLibraryError, DeviceError; the library that cannot be loaded
is LibraryError. A device left open is closed, with a ResourceWarning, when
it is collected.
"""

from ._bulk import CardSamples, SensorSamples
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
    AddressError,
    CanLibraryError,
    ClosedWhileWaitingError,
    DeviceError,
    DeviceTimeoutError,
    LibraryError,
    OrvaneError,
)
from ._inputs import Single
from ._library import LIBRARY_NAME, Library, load_library
from ._readings import CardReading, SensorReading
from .card import IoCard
from .gripper import Frame, GripSent, Gripper, GripperReading, MoveSent
from .sensor import Sensor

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
    "AddressError",
    "CanLibraryError",
    "CardReading",
    "CardSamples",
    "ClosedWhileWaitingError",
    "DeviceError",
    "DeviceTimeoutError",
    "Frame",
    "GripSent",
    "Gripper",
    "GripperReading",
    "IoCard",
    "Library",
    "LibraryError",
    "MoveSent",
    "OrvaneError",
    "Sensor",
    "SensorReading",
    "SensorSamples",
    "Single",
    "load_library",
]
__version__ = "0.2.0"
