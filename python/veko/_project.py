"""The project's version: the one in CMakeLists.txt's project(... VERSION).

A built package carries it in _version.py, written by CMake; the source tree
run without a build reads it from CMakeLists.txt itself.
"""

import os
import re


def project_version() -> str:
    try:
        from ._version import __version__
        return str(__version__)
    except ImportError:
        pass
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(top, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return "unknown"
    m = re.search(r"project\s*\([^)]*?\bVERSION\s+([0-9][0-9.]*)", text)
    return m.group(1) if m else "unknown"
