"""Processes of this machine: whether one still runs."""

import os


def alive(pid: int) -> bool:
    """Whether process `pid` runs (another user's counts too)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True
