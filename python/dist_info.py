#!/usr/bin/python3
"""Writes the build tree's metadata of the package veko from pyproject.toml:

    dist_info.py PYPROJECT VERSION DIR

DIR (veko-VERSION.dist-info beside the package) gets METADATA and
entry_points.txt, so that a Python whose path holds the build tree's python/
directory, or cmake --install's, finds the distribution and its xarray backend.
pip writes its own, with a RECORD, when it installs the package."""

import os
import sys
try:
    import tomllib
except ImportError:  # before Python 3.11
    import tomli as tomllib


def main(argv):
    pyproject, version, out = argv
    with open(pyproject, "rb") as f:
        project = tomllib.load(f)["project"]
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    groups = project.get("entry-points", {})
    if "scripts" in project:
        groups = {"console_scripts": project["scripts"], **groups}
    entry_points = "".join(f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in eps.items()) + "\n"
                           for group, eps in groups.items())
    os.makedirs(out, exist_ok=True)
    for name, text in (("METADATA", "\n".join(lines) + "\n"), ("entry_points.txt", entry_points)):
        tmp = os.path.join(out, name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, os.path.join(out, name))


if __name__ == "__main__":
    main(sys.argv[1:])
