#!/usr/bin/python3
"""The Python distribution veko from a copy of the source tree, with Debian's
packages and no index: pip installs it into a venv that sees the system's
packages, where veko has the project's version and opens a day through xarray's
engine "veko"; python3 -m build makes a wheel with the compiled module and the
backend's entry point; pip uninstall leaves no file of it behind."""

import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import common  # noqa: E402

# The engine built in the build tree gives the reference reading of the day.
OPEN_DAY = ("import sys, xarray as xr, veko; "
            "ds = xr.open_dataset(sys.argv[1], engine='veko', sh=sys.argv[2]); "
            "print(veko.__version__, veko.__file__, ds.poten.shape, repr(float(ds.poten[2].sum())))")


def project_version():
    with open(os.path.join(common.SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(veko2quorl VERSION (\S+)", f.read()).group(1)


def copy_source_tree(dest):
    """The files a fresh clone has (tracked and new, not ignored), else the tree
    without its build directories."""
    p = subprocess.run(["git", "-C", common.SOURCE_DIR, "ls-files", "-z", "-co", "--exclude-standard"],
                       capture_output=True)
    if p.returncode == 0 and p.stdout:
        for name in p.stdout.decode().split("\0"):
            src = os.path.join(common.SOURCE_DIR, name)
            if name and os.path.isfile(src):
                os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
                shutil.copy2(src, os.path.join(dest, name))
    else:
        shutil.copytree(common.SOURCE_DIR, dest, symlinks=True,
                        ignore=lambda d, names: [n for n in names if n.startswith(("build", ".git"))]
                        if d == common.SOURCE_DIR else [])


def run_long(cmd, cwd, env):
    """A build step; its output is shown when it fails."""
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=3000)
    if p.returncode != 0:
        raise AssertionError(f"{cmd} ended with {p.returncode}:\n{p.stdout[-4000:]}\n{p.stderr[-4000:]}")
    return p.stdout


# The console scripts the distribution installs.
TOOLS = ("vekoplot", "vekocf", "convert-days")


class Distribution(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = common.Scratch()
        cls.src = cls.d("src")
        copy_source_tree(cls.src)
        # pip and the build see only Debian's packages, never an index or a local
        # wheel store named in the environment; CMake builds with the test's
        # compiler cache, whose paths are kept relative to the copy.
        env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_") and k != "PYTHONPATH"}
        env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
                   PYTHONDONTWRITEBYTECODE="1", CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
        if env.get("CMAKE_CXX_COMPILER_LAUNCHER"):
            env["CCACHE_BASEDIR"] = cls.src
        else:
            env.pop("CMAKE_CXX_COMPILER_LAUNCHER", None)
        cls.env = env
        cls.venv = cls.d("V")
        run_long(["/usr/bin/python3", "-m", "venv", "--system-site-packages", cls.venv], cls.d.path, env)
        cls.site = subprocess.run([cls.python(), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                                  capture_output=True, text=True, check=True).stdout.strip()
        run_long([cls.python(), "-m", "pip", "install", "--no-build-isolation", "--no-index", "."], cls.src, env)
        common.make_coord(cls.d("QWAN.data.magdat.nc"))
        common.make_day(cls.d("nh.dat"), cls.d("sh.dat"), "2001-07-14T00:00", 6, 5)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    @classmethod
    def python(cls):
        return os.path.join(cls.venv, "bin", "python")

    def installed(self):
        """The venv's site-packages entries that belong to veko."""
        return sorted(n for n in os.listdir(self.site) if n == "veko" or n.startswith("veko-"))

    def test_a_installed_package_opens_a_day(self):
        self.assertEqual(self.installed(), ["veko", f"veko-{project_version()}.dist-info"])
        # Run from elsewhere, with nothing on the path: the venv's own package.
        out = run_long([self.python(), "-c", OPEN_DAY, self.d("nh.dat"), self.d("sh.dat")], self.d.path, self.env)
        version, path, shape = out.split(" ", 2)
        self.assertEqual(version, project_version())
        self.assertEqual(os.path.dirname(path), os.path.join(self.site, "veko"))
        # The same reading as the engine built in the build tree.
        env = dict(self.env, PYTHONPATH=os.path.join(common.BUILD_DIR, "python"))
        want = run_long(["/usr/bin/python3", "-c", OPEN_DAY, self.d("nh.dat"), self.d("sh.dat")], self.d.path, env)
        self.assertEqual(shape, want.split(" ", 2)[2])
        self.assertTrue(shape.startswith("(6, 97, 81) "), shape)
        # convert-days --slurm submits the job script from beside itself: the
        # installed one, the same as the source tree's.
        job = os.path.join(self.venv, "bin", "convert-days.slurm")
        with open(job, "rb") as got, open(os.path.join(common.SCRIPTS, "convert-days.slurm"), "rb") as want:
            self.assertEqual(got.read(), want.read())
        out = run_long([os.path.join(self.venv, "bin", "python"), "-c",
                        "import sys; sys.argv[0] = sys.argv[1]; from veko.batch import common; "
                        "print(common.JOB_SCRIPT)", os.path.join(self.venv, "bin", "convert-days")],
                       self.d.path, self.env)
        self.assertEqual(out.strip(), os.path.realpath(job))
        # The tools as the distribution's console scripts, run from the venv's bin/.
        for tool in TOOLS:
            with self.subTest(tool=tool):
                out = run_long([os.path.join(self.venv, "bin", tool), "--version"], self.d.path, self.env)
                self.assertEqual(out, f"{tool} {project_version()}\n")

    def test_b_wheel_holds_the_module_and_the_entry_point(self):
        dist = self.d("dist")
        run_long(["/usr/bin/python3", "-m", "build", "--no-isolation", "--wheel", "--outdir", dist], self.src, self.env)
        wheels = os.listdir(dist)
        self.assertEqual(len(wheels), 1, wheels)
        self.assertTrue(wheels[0].startswith(f"veko-{project_version()}-cp3"), wheels)
        with zipfile.ZipFile(os.path.join(dist, wheels[0])) as z:
            names = z.namelist()
            info = f"veko-{project_version()}.dist-info"
            entry_points = z.read(f"{info}/entry_points.txt").decode()
            record = z.read(f"{info}/RECORD").decode()
        self.assertEqual(len([n for n in names if re.fullmatch(r"veko/_engine\..*\.so", n)]), 1, names)
        for name in ("veko/__init__.py", "veko/backend.py", "veko/datasets.py", "veko/_version.py",
                     "veko/cf.py", "veko/dates.py", "veko/grids.py", "veko/plot/__init__.py",
                     "veko/plot/dials.py", "veko/batch/__init__.py", "veko/batch/slurm.py",
                     f"veko-{project_version()}.data/data/bin/convert-days.slurm"):
            self.assertIn(name, names)
            self.assertIn(name + ",", record)
        self.assertIn("[xarray.backends]\nveko = veko.backend:VekoBackendEntrypoint", entry_points)
        scripts = entry_points.split("[console_scripts]\n", 1)[1].split("\n\n", 1)[0].splitlines()
        self.assertEqual(sorted(scripts), ["convert-days = veko.batch:main", "vekocf = veko.cf:main",
                                           "vekoplot = veko.plot:main"])

    def test_c_uninstall_removes_every_file(self):
        info = os.path.join(self.site, f"veko-{project_version()}.dist-info")
        with open(os.path.join(info, "RECORD")) as f:
            recorded = [os.path.normpath(os.path.join(self.site, line.split(",")[0])) for line in f if line.strip()]
        self.assertTrue(any(p.endswith(".so") for p in recorded), recorded)
        self.assertTrue(all(os.path.exists(p) for p in recorded if "__pycache__" not in p))
        self.assertTrue(all(os.path.join(self.venv, "bin", tool) in recorded for tool in TOOLS), recorded)
        job = os.path.join(self.venv, "bin", "convert-days.slurm")
        self.assertIn(job, recorded)
        run_long([self.python(), "-m", "pip", "uninstall", "-y", "veko"], self.d.path, self.env)
        self.assertEqual(self.installed(), [])
        self.assertEqual([t for t in TOOLS if os.path.exists(os.path.join(self.venv, "bin", t))], [])
        self.assertFalse(os.path.exists(job))
        self.assertEqual([p for p in recorded if os.path.exists(p)], [])
        left = [os.path.join(dirpath, n) for dirpath, _, files in os.walk(self.venv) for n in files if "veko" in n]
        self.assertEqual(left, [])


if __name__ == "__main__":
    common.main()
