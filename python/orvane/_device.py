"""What the three device classes share: the library, the lifetime of what they open, the with statement."""

import ctypes
import socket
import threading
import warnings
import weakref
from types import TracebackType
from typing import Any, Callable, Generic, Optional, Type, TypeVar

from ._errors import INVALID_ARGUMENT, PORT_IN_USE, AddressError, OrvaneError
from ._inputs import device_address
from ._library import Library, LibraryChoice, load_library
from ._records import dotted

_Self = TypeVar("_Self", bound="Device")
_Connection = TypeVar("_Connection", bound=ctypes.Structure)


def _nothing() -> None:
    pass


def _close_collected(description: str, release: Callable[[], None]) -> None:
    """What a device left open when it was collected, or when the interpreter ends: closed, with a warning."""
    try:
        # Past weakref.finalize's frame: the line that let the object go.
        warnings.warn(f"unclosed {description}: closed when collected; call close() or use a with block",
                      ResourceWarning, stacklevel=3)
    finally:
        try:
            release()
        except OrvaneError:
            pass  # nobody is left to tell


class Device:
    """A device that may hold an endpoint or a channel: closed by close(), by the end of a with
    block, or, with a ResourceWarning, when the object is collected."""

    def __init__(self, library: LibraryChoice) -> None:
        self._library: Library = load_library(library)
        self._finalizer: Optional["weakref.finalize"] = None  # while something is open
        self._release: Callable[[], None] = _nothing

    @property
    def closed(self) -> bool:
        """True once close() succeeded (or before the device opened)."""
        return self._finalizer is None or not self._finalizer.alive

    def _opened(self, release: Callable[[], None]) -> None:
        """From now on `release` (which holds no reference to this object) must run once."""
        self._release = release
        description = f"{type(self).__name__}({self._describe()})"
        self._finalizer = weakref.finalize(self, _close_collected, description, release)

    def _close_once(self, stays_open_on_failure: bool) -> None:
        """Runs the release unless it ran; when it fails, and what it closes `stays_open_on_failure`,
        close() may be tried again (and the collector will)."""
        if self._finalizer is None or not self._finalizer.alive:
            return
        if not stays_open_on_failure:
            self._finalizer.detach()
        self._release()
        self._finalizer.detach()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError(f"{type(self).__name__} is closed")

    def close(self) -> None:
        """Closes the device; does nothing once closed."""
        raise NotImplementedError

    def _describe(self) -> str:
        """What the repr shows inside its parentheses, apart from being closed."""
        return ""

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self._describe()}{', closed' if self.closed else ''})"

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()


def _resolved(init: str, name: str) -> str:
    """The dotted address of a host name, resolved before the open so that a name that does not resolve
    opens nothing."""
    if name.rstrip(".").lower().endswith(".invalid") or name.rstrip(".").lower() == "invalid":
        why = "names under .invalid never resolve"
    else:
        try:
            return socket.getaddrinfo(name, None, socket.AF_INET, socket.SOCK_DGRAM)[0][4][0]
        except (OSError, UnicodeError) as error:
            why = str(error)
    raise AddressError(init, INVALID_ARGUMENT, f"{name!r} does not resolve to an IPv4 address ({why})")


# The UDP devices open in this process, to say who holds a port.
_open_udp: "weakref.WeakSet[UdpDevice[Any]]" = weakref.WeakSet()
_open_udp_lock = threading.Lock()


class UdpDevice(Device, Generic[_Connection]):
    """A device on the network: its record is made by `init` from its address and closed by `close_call`,
    which closes the endpoint even when it reports an error."""

    KIND = "device"

    def __init__(self, library: LibraryChoice, init: str, close_call: str, ip: str,
                 connection: _Connection) -> None:
        super().__init__(library)
        self._typed = ip
        text = device_address(ip, self.KIND)
        if not all(c in "0123456789." for c in text):
            text = _resolved(init, text)
        self._connection = connection
        try:
            self._library.call(init, text.encode("utf-8"), ctypes.byref(connection))
        except OrvaneError as error:
            if error.code == PORT_IN_USE:
                error.args = (error.args[0] + self._port_holders(),)
            raise
        if getattr(connection, "net_address") == 0:
            # The endpoint is open, for an address that resolved to nothing.
            self._library.call_discarding(close_call, ctypes.byref(connection))
            raise AddressError(init, INVALID_ARGUMENT, f"{ip!r} gave no device address")
        self._opened(self._release_function(close_call))
        with _open_udp_lock:
            _open_udp.add(self)

    def _release_function(self, close_call: str) -> Callable[[], None]:
        library, connection = self._library, self._connection

        def release() -> None:
            library.call(close_call, ctypes.byref(connection))

        return release

    def _port_holders(self) -> str:
        with _open_udp_lock:
            holders = [device for device in _open_udp if type(device) is type(self) and not device.closed]
        if not holders:
            return ""
        names = ", ".join(repr(device) for device in holders)
        return f" (held in this program by {names}: close it first, or open it in a with block)"

    def _describe(self) -> str:
        return f"{self._typed!r}, address {self.address}, connection {self.connection_id}"

    @property
    def address(self) -> str:
        """The device's address as the library resolved it at open."""
        return dotted(getattr(self._connection, "net_address"))

    @property
    def connection_id(self) -> int:
        """The library's handle of the open endpoint."""
        return int(getattr(self._connection, "connection_id"))
