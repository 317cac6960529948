"""What a sensor's and a card's read returns: one reading, each with the two clocks' times of its return."""

from typing import NamedTuple, Tuple

from ._errors import TIMEOUT, DeviceTimeoutError

CARD_VALUES = 7
CARD_READ_LIMIT = 1.0  # seconds a card read waits for the card's next datagram
# The library clears the card's time-out: it shows as zeros after the whole
# wait. A little under the limit, for clocks that tick coarser than the wait.
_CARD_TIMED_OUT_AFTER = CARD_READ_LIMIT - 0.005


class SensorReading(NamedTuple):
    """One sample: forces [N], torques [N m], the reply's header fields, and when the read returned."""

    forces: Tuple[float, float, float]
    """Fx, Fy, Fz [N]"""
    torques: Tuple[float, float, float]
    """Tx, Ty, Tz [N m]"""
    rdt_sequence: int
    """the sensor's sequence number of the reply"""
    internal_sequence: int
    """the sensor's internal sample number"""
    status: int
    """the sensor's status word"""
    monotonic: float
    """time.monotonic() as the read returned [s]"""
    timestamp: float
    """time.time() as the read returned [s since the epoch]"""


class CardReading(NamedTuple):
    """One datagram of the card: its raw values, and when the read returned. It unpacks as
    (main, servo, monotonic, timestamp)."""

    main: Tuple[int, ...]
    """the seven main-controller values, raw signed 32-bit (the card echoes the offsets last written)"""
    servo: Tuple[int, ...]
    """the seven servo values, raw signed 32-bit"""
    monotonic: float
    """time.monotonic() as the read returned [s]"""
    timestamp: float
    """time.time() as the read returned [s since the epoch]"""


def card_read_timed_out(waited: float, main_is_zero: bool, servo_is_zero: bool) -> bool:
    """Whether a card read that took `waited` seconds and gave these values ran out of time."""
    return waited >= _CARD_TIMED_OUT_AFTER and main_is_zero and servo_is_zero


def sensor_time_out(detail: str) -> DeviceTimeoutError:
    return DeviceTimeoutError("readFTSensor", TIMEOUT, f"_read-FT-sensor<ERR>\n{detail}")


def card_time_out(detail: str) -> DeviceTimeoutError:
    # The library reports none (it clears the card's time-out): the text is the package's.
    return DeviceTimeoutError("readOlimex", TIMEOUT, f"_read-Olimex<ERR>\n{detail}")
