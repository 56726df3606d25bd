"""Errors of the veko package.

Every failure of the engine raises VekoError with the facts as attributes:
`kind` ("missing", "unreadable", "stop", "io", or "date" for a record date that
does not exist), `file`, `line` (0 when no line applies), `unit` (50 or 51, 0 for
the coordinate file) and `message`, the converter's own text. str() leads with
what went wrong in plain words, e.g. "not a hemisphere file: nh.txt line 1: ...",
and keeps the converter's text after it. A missing file raises a VekoError that is
also a FileNotFoundError, an unreadable one a VekoError that is also a
PermissionError.
"""

import errno as _errno
from typing import Any, Callable


class VekoError(RuntimeError):
    """A hemisphere or coordinate file the engine could not read."""

    def __init__(self, what: str, kind: str = "io", file: str = "", line: int = 0, unit: int = 0,
                 message: str = "", error: int = 0) -> None:
        text = f"{what}: {message}" if message else what
        super().__init__(text)
        self.what, self.kind, self.file, self.line, self.unit = what, kind, file, line, unit
        self.message, self.error = message, error

    def __reduce__(self) -> tuple[Callable[..., "VekoError"], tuple[Any, ...]]:
        # Rebuilt with its facts when it travels from a dask worker.
        return (_rebuild, (type(self), self.what, self.kind, self.file, self.line, self.unit, self.message,
                           self.error))

    def __str__(self) -> str:
        return RuntimeError.__str__(self)


class VekoFileNotFoundError(VekoError, FileNotFoundError):
    """A file that does not exist."""

    def __init__(self, what: str, kind: str = "missing", file: str = "", line: int = 0, unit: int = 0,
                 message: str = "", error: int = 0) -> None:
        VekoError.__init__(self, what, kind, file, line, unit, message, error)
        self.errno, self.strerror, self.filename = _errno.ENOENT, what, file

    def __str__(self) -> str:
        return RuntimeError.__str__(self)


class VekoPermissionError(VekoError, PermissionError):
    """A file that exists but cannot be opened for reading."""

    def __init__(self, what: str, kind: str = "unreadable", file: str = "", line: int = 0, unit: int = 0,
                 message: str = "", error: int = 0) -> None:
        VekoError.__init__(self, what, kind, file, line, unit, message, error)
        self.errno, self.strerror, self.filename = _errno.EACCES, what, file

    def __str__(self) -> str:
        return RuntimeError.__str__(self)


def _rebuild(cls: type[VekoError], what: str, kind: str, file: str, line: int, unit: int, message: str,
             error: int) -> VekoError:
    return cls(what, kind, file, line, unit, message, error)


def _from_engine(kind: str, what: str, file: str, line: int, unit: int, error: int,
                 message: str) -> VekoError:
    """The exception for a failure the engine reports as facts."""
    cls: type[VekoError] = {"missing": VekoFileNotFoundError, "unreadable": VekoPermissionError}.get(kind, VekoError)
    return cls(what, kind, file, line, unit, message, error)


def reason(e: BaseException) -> str:
    """The system's or the library's words for an exception, without the Python frame."""
    return str(getattr(e, "strerror", None) or str(e) or e.__class__.__name__)

