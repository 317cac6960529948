"""What the three device classes share: the library, closing, the with statement."""

import ctypes

from ._library import encode_address, load_library
from ._records import dotted


class Device:
    def __init__(self, library):
        self._library = load_library(library)
        self._closed = True  # until init succeeds

    @property
    def closed(self):
        return self._closed

    def _check_open(self):
        if self._closed:
            raise ValueError(f"{type(self).__name__} is closed")

    def close(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


class UdpDevice(Device):
    """A device on the network: its record is made by `init` from its address."""

    def __init__(self, library, init, ip, connection):
        super().__init__(library)
        self._connection = connection
        self._library.call(init, encode_address(ip), ctypes.byref(self._connection))
        self._closed = False

    @property
    def address(self):
        """The device's address as resolved at init ("0.0.0.0" when it did not resolve)."""
        return dotted(self._connection.net_address)

    @property
    def connection_id(self):
        return self._connection.connection_id
