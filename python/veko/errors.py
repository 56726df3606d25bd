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


class VekoError(RuntimeError):
    """A hemisphere or coordinate file the engine could not read."""

    def __init__(self, what, kind="io", file="", line=0, unit=0, message="", error=0):
        text = f"{what}: {message}" if message else what
        super().__init__(text)
        self.what, self.kind, self.file, self.line, self.unit = what, kind, file, line, unit
        self.message, self.error = message, error

    def __reduce__(self):
        # Rebuilt with its facts when it travels from a dask worker.
        return (_rebuild, (type(self), self.what, self.kind, self.file, self.line, self.unit, self.message,
                           self.error))

    def __str__(self):
        return RuntimeError.__str__(self)


class VekoFileNotFoundError(VekoError, FileNotFoundError):
    """A file that does not exist."""

    def __init__(self, what, kind="missing", file="", line=0, unit=0, message="", error=0):
        VekoError.__init__(self, what, kind, file, line, unit, message, error)
        self.errno, self.strerror, self.filename = _errno.ENOENT, what, file

    def __str__(self):
        return RuntimeError.__str__(self)


class VekoPermissionError(VekoError, PermissionError):
    """A file that exists but cannot be opened for reading."""

    def __init__(self, what, kind="unreadable", file="", line=0, unit=0, message="", error=0):
        VekoError.__init__(self, what, kind, file, line, unit, message, error)
        self.errno, self.strerror, self.filename = _errno.EACCES, what, file

    def __str__(self):
        return RuntimeError.__str__(self)


def _rebuild(cls, what, kind, file, line, unit, message, error):
    return cls(what, kind, file, line, unit, message, error)


def _from_engine(kind, what, file, line, unit, error, message):
    """The exception for a failure the engine reports as facts."""
    cls = {"missing": VekoFileNotFoundError, "unreadable": VekoPermissionError}.get(kind, VekoError)
    return cls(what, kind, file, line, unit, message, error)


def reason(e):
    """The system's or the library's words for an exception, without the Python frame."""
    return getattr(e, "strerror", None) or str(e) or e.__class__.__name__
