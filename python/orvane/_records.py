"""The packed records that cross the library boundary, and the handles it hands out."""

import ctypes
import sys
from ctypes import c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Callable, List, Optional

_POINTER_SIZE = ctypes.sizeof(c_void_p)


class ErrorRecord(ctypes.Structure):
    """status, code, source (a text handle; null means empty)."""

    _pack_ = 1
    _fields_ = [("status", c_uint8), ("code", c_int32), ("source", c_void_p)]


class SensorConnectionData(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("net_address", c_uint32), ("port", c_uint16), ("connection_id", c_uint32)]


class CardConnectionData(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("net_address", c_uint32),
        ("port_read", c_uint16),
        ("port_send", c_uint16),
        ("connection_id", c_uint32),
    ]


class GripperConnectionData(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("can_handle", c_int32), ("send_id", c_int32), ("receive_id", c_int32), ("error_id", c_int32)]


# The header's sizes: a mismatch here would corrupt every call.
assert ctypes.sizeof(ErrorRecord) == 5 + _POINTER_SIZE
assert ErrorRecord.code.offset == 1 and ErrorRecord.source.offset == 5
assert ctypes.sizeof(SensorConnectionData) == 10
assert ctypes.sizeof(CardConnectionData) == 12
assert ctypes.sizeof(GripperConnectionData) == 16


def dotted(net_address: int) -> str:
    """An IPv4 address held with its first octet in the most significant byte, as text."""
    return ".".join(str((net_address >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def _process_heap_free() -> Callable[[int], None]:
    """The free of the heap the library's handles come from: HeapAlloc's on Windows, malloc's elsewhere."""
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.GetProcessHeap.restype = c_void_p
        kernel32.GetProcessHeap.argtypes = []
        kernel32.HeapFree.restype = ctypes.c_int
        kernel32.HeapFree.argtypes = [c_void_p, c_uint32, c_void_p]

        def heap_free(block: int) -> None:
            kernel32.HeapFree(kernel32.GetProcessHeap(), 0, block)

        return heap_free
    # The process's own free, whichever allocator the library was linked
    # against sees (a preloaded sanitizer runtime comes first).
    free = ctypes.CDLL(None).free
    free.restype = None
    free.argtypes = [c_void_p]

    def process_free(block: int) -> None:
        free(block)

    return process_free


_heap_free = _process_heap_free()


def pointer_at(address: int) -> Optional[int]:
    """The pointer stored at `address`, or None when it is null."""
    # Array elements are packed, so they may sit unaligned.
    return int.from_bytes(ctypes.string_at(address, _POINTER_SIZE), sys.byteorder) or None


def text_bytes(handle: Optional[int]) -> bytes:
    """The bytes of a text handle (an int address or None)."""
    if not handle:
        return b""
    block = pointer_at(handle)
    if not block:
        return b""
    count = c_int32.from_address(block).value
    return ctypes.string_at(block + 4, count) if count > 0 else b""


def text_array_elements(handle: Optional[int]) -> List[Optional[int]]:
    """The text handles of an array handle."""
    if not handle:
        return []
    block = pointer_at(handle)
    if not block:
        return []
    count = c_int32.from_address(block).value
    return [pointer_at(block + 4 + i * _POINTER_SIZE) for i in range(max(count, 0))]


def text_array_items(handle: Optional[int]) -> List[bytes]:
    """The bytes of every text handle in an array handle."""
    return [text_bytes(element) for element in text_array_elements(handle)]


def release_text(handle: Optional[int]) -> None:
    """Frees a text handle's block, then the handle."""
    if not handle:
        return
    block = pointer_at(handle)
    if block:
        _heap_free(block)
    _heap_free(handle)


def release_text_array(handle: Optional[int]) -> None:
    """Frees every element, then the block, then the handle."""
    if not handle:
        return
    for element in text_array_elements(handle):
        release_text(element)
    block = pointer_at(handle)
    if block:
        _heap_free(block)
    _heap_free(handle)
