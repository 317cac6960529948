"""What the three device classes share: the library, closing, the with statement."""

from ._library import load_library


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
