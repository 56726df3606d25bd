"""Builds the extension veko._engine with the project's CMake build (the
veko_engine target) and puts it, with the generated veko/_version.py, where
setuptools packs the extension. Everything else is in pyproject.toml.

CMake is configured without the tests and benchmarks in setuptools' temporary
build directory. The usual CMake environment applies: CMAKE_BUILD_PARALLEL_LEVEL
for parallel jobs, CMAKE_CXX_COMPILER_LAUNCHER (ccache) for a compiler cache."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*veko2quorl\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not m:
        sys.exit("setup.py: no project(veko2quorl VERSION x.y.z) in CMakeLists.txt")
    return m.group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = os.path.abspath(self.get_ext_fullpath(ext.name))
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DVEKO_TESTS=OFF", "-DVEKO_BENCH=OFF", "-DVEKO_PYTHON_REQUIRED=ON",
                     f"-DPYTHON_EXECUTABLE={sys.executable}"]
        try:
            import pybind11  # its CMake files, where pybind11-dev's are not installed
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        parallel = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else (
            ["-j", str(self.parallel)] if self.parallel else [])
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", ext.target, *parallel], check=True)
        # The module and the version file CMake wrote into its own tree's package.
        built = glob.glob(os.path.join(build, "python", "veko", "_engine*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one _engine*.so in {build}/python/veko, found {built}")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(built[0], out)
        shutil.copyfile(os.path.join(build, "python", "veko", "_version.py"),
                        os.path.join(os.path.dirname(out), "_version.py"))


setup(version=project_version(),
      ext_modules=[CMakeExtension("veko._engine", "veko_engine")],
      cmdclass={"build_ext": CMakeBuild})
