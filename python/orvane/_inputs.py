"""What a caller hands in, checked before it reaches the library: addresses, integers, floats."""

import ctypes
import math
import operator
import socket
from typing import Optional, SupportsFloat, SupportsIndex

_BLANKS = " \t\r\n\v\f"  # around an address, as the library ignores them
_LONGEST_HOST_NAME = 253
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def dotted_quad(text: str) -> Optional[int]:
    """The address of a dotted quad, first octet in the most significant byte, or None.

    Four decimal numbers 0 to 255 of one to three digits. A number with a
    leading zero is read only where its octal and decimal readings agree
    (00 to 07, 000 to 007): "010" is 8 to some readers and 10 to others, and
    "08" is no octal number at all, so both are refused.
    """
    parts = text.split(".")
    if len(parts) != 4:
        return None
    address = 0
    for part in parts:
        if not (1 <= len(part) <= 3) or not all("0" <= c <= "9" for c in part):
            return None
        number = int(part)
        if number > 255 or (part[0] == "0" and len(part) > 1 and number > 7):
            return None
        address = address << 8 | number
    return address


def device_address(given: object, device: str) -> str:
    """The text to hand the library for the address `given` of `device` ("sensor", "card").

    A dotted quad comes back in its plain form ("192.168.001.002" as
    "192.168.1.2"); any other text is a host name.
    Raises TypeError for what is no str, ValueError for a text the library
    would not read, naming what was typed.
    """
    if not isinstance(given, str):
        raise TypeError(f"the {device} address must be a str, not {type(given).__name__}: {given!r}")
    text = given.strip(_BLANKS)
    if not text:
        raise ValueError(f"the {device} address {given!r} is empty")
    if all(c in "0123456789." for c in text):
        address = dotted_quad(text)
        if address is None:
            raise ValueError(
                f"the {device} address {given!r} is not an IPv4 address: four numbers from 0 to 255 with dots,"
                " a leading zero only where octal and decimal agree (00 to 07)"
            )
        if address in (0, 0xFFFFFFFF):
            raise ValueError(f"the {device} address {given!r} is not the address of one device")
        return ".".join(str(address >> shift & 0xFF) for shift in (24, 16, 8, 0))
    if "\0" in text or len(text.rstrip(".")) > _LONGEST_HOST_NAME:
        raise ValueError(f"the {device} address {given!r} cannot be a host name")
    if _reads_as_numbers(text):
        raise ValueError(
            f"the {device} address {given!r} is not an IPv4 address: four decimal numbers with dots"
            " (hexadecimal and octal forms are refused)"
        )
    return text


def _reads_as_numbers(text: str) -> bool:
    """Whether the system's resolver would take `text` for numbers ("0x7f.0.0.2", "0x7f000002")."""
    try:
        socket.inet_aton(text)
    except OSError:
        return False
    return True


def integer(name: str, value: SupportsIndex, low: int = INT32_MIN, high: int = INT32_MAX) -> int:
    """`value` as an int in [low, high]: TypeError for what is no integer (1.5, "1"), ValueError out of range."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}: {value!r}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} {number} is outside {low} to {high}")
    return number


class Single(float):
    """A value as the device receives it: single precision, printed to that precision (1.4, not
    1.399999976158142). Arithmetic on it gives plain floats."""

    __slots__ = ()

    def __new__(cls, value: SupportsFloat) -> "Single":
        return super().__new__(cls, ctypes.c_float(float(value)).value)

    def __repr__(self) -> str:
        value = float(self)
        if not math.isfinite(value):
            return repr(value)
        for digits in range(1, 10):
            shortest = float(f"{value:.{digits}g}")
            if ctypes.c_float(shortest).value == value:
                return repr(shortest)
        return repr(value)

    __str__ = __repr__


def real(name: str, value: SupportsFloat) -> float:
    """`value` as a float: TypeError for what is no real number (a str included), ValueError for NaN."""
    if isinstance(value, (str, bytes, bytearray)) or not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}: {value!r}")
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"{name} is not a number")
    return number
