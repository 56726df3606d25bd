#!/usr/bin/python3
"""The set-up scripts and the install target: every script answers --help and
does nothing else; install-deps.sh installs what is missing of the groups asked
for as root, and for another user or with --check prints the apt-get line and
exits 1; the example asks only for what it uses; the installed tools run from
anywhere."""

import os
import shutil
import stat
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

SCRIPTS = ("example.sh", "test.sh", "install-deps.sh")
NOBODY = 65534
ABSENT = "veko-no-such-package"


class SetupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = common.Scratch()
        os.chmod(self.tmp.path, 0o755)   # readable by the unprivileged user below

    def tearDown(self):
        self.tmp.close()

    def tree(self, name="tree"):
        """A copy of the scripts in a tree of their own, so that a script that did
        more than print its help would leave traces there."""
        os.makedirs(self.tmp(name, "scripts"))
        for script in SCRIPTS:
            shutil.copy2(os.path.join(common.SCRIPTS, script), self.tmp(name, "scripts", script))
        return self.tmp(name)

    def test_help_and_nothing_else(self):
        tree = self.tree()
        for name in SCRIPTS:
            for flag in ("--help", "-h"):
                with self.subTest(script=name, flag=flag):
                    status, out, err = common.run([os.path.join(tree, "scripts", name), flag],
                                                  cwd=tree)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(err, "")
                    self.assertTrue(out.startswith(f"usage: scripts/{name}"), out)
                    self.assertEqual(sorted(os.listdir(tree)), ["scripts"])
            with self.subTest(script=name, flag="--bogus"):
                status, out, err = common.run([os.path.join(tree, "scripts", name), "--bogus"],
                                              cwd=tree)
                self.assertEqual(status, 2)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("--bogus", err)
                self.assertEqual(sorted(os.listdir(tree)), ["scripts"])

    def install_deps_with_a_missing_package(self, group="test"):
        """install-deps.sh whose `group` also wants a package no system has, and a
        fake apt-get first on PATH that records how it was called; each call
        makes a tree of its own."""
        tree = self.tree(f"tree-{group}")
        script = os.path.join(tree, "scripts", "install-deps.sh")
        with open(script) as f:
            text = f.read()
        self.assertIn(f"\n{group}=(\n", text)
        with open(script, "w") as f:
            f.write(text.replace(f"\n{group}=(\n", f"\n{group}=(\n  {ABSENT}\n", 1))
        shim = os.path.join(tree, "bin")
        os.makedirs(shim)
        log = os.path.join(tree, "apt-get.log")
        fake = os.path.join(shim, "apt-get")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\necho \"$*\" >> {log}\n")
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=f"{shim}:{os.environ['PATH']}")
        return script, env, log

    def as_user(self, cmd):
        """The command run as an unprivileged user (as it is when not root)."""
        if os.getuid() != 0:
            return cmd
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd]

    def test_groups_for_another_user(self):
        # A package of one group missing stops only the commands that ask for it.
        script, env, log = self.install_deps_with_a_missing_package("test")
        cases = [  # arguments, exit status, words of standard output or error
            (["run", "python3-netcdf4", "python3-matplotlib"], 0, "all 10 packages are installed"),
            (["run", "tools"], 0, "packages are installed"),
            (["test"], 1, f"\n  {ABSENT}\n"),
            (["tools", "test", "--check"], 1, f"\n  {ABSENT}\n"),
            ([], 1, f"\n  {ABSENT}\n"),              # all groups
            (["python3-bogus"], 2, "neither a group (run, tools, test) nor a package"),
            (["tools", "--bogus"], 2, "unknown option '--bogus'"),
        ]
        for args, want_status, words in cases:
            with self.subTest(args=args):
                status, out, err = common.run(self.as_user([script, *args]), env=env,
                                              cwd=self.tmp.path)
                self.assertEqual(status, want_status, out + err)
                self.assertIn(words, out + err)
                if status == 0:
                    self.assertNotIn(ABSENT, out + err)
                self.assertFalse(os.path.exists(log), "apt-get was run")

    def test_example_needs_no_test_or_tool_packages(self):
        # Run as another user, the example passes its dependency step when a test
        # or tools package is missing, and stops there when one it uses is; a
        # fake cmake ends it at the build step.
        for group, passes in (("test", True), ("tools", True), ("run", False)):
            with self.subTest(group=group):
                script, env, log = self.install_deps_with_a_missing_package(group)
                fake = os.path.join(os.path.dirname(os.path.dirname(script)), "bin", "cmake")
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\necho fake cmake >&2\nexit 1\n")
                os.chmod(fake, 0o755)
                example = os.path.join(os.path.dirname(script), "example.sh")
                status, out, err = common.run(self.as_user([example]), env=env,
                                              cwd=self.tmp.path)
                self.assertEqual(status, 1, out + err)
                self.assertEqual("== [2/6]" in out, passes, out + err)
                self.assertEqual(ABSENT in out, not passes, out)
                self.assertEqual("fake cmake" in err, passes, err)
                self.assertFalse(os.path.exists(log), "apt-get was run")

    def test_install_deps_for_another_user_and_check(self):
        script, env, log = self.install_deps_with_a_missing_package()
        line = f"apt-get install -y --no-install-recommends {ABSENT}"
        cases = [  # command, words on standard error
            (self.as_user([script]), "only root can install them"),
            ([script, "--check"], "--check: nothing installed"),
        ]
        for cmd, words in cases:
            with self.subTest(cmd=cmd[-2:]):
                status, out, err = common.run(cmd, env=env, cwd=self.tmp.path)
                self.assertEqual(status, 1, err)
                self.assertIn(f"\n  {ABSENT}\n", out)      # the plain list
                self.assertIn(f"  {line}\n", out)            # the exact line
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertFalse(os.path.exists(log), "apt-get was run")

    def test_install_deps_as_root_installs_what_is_missing(self):
        if os.getuid() != 0:
            self.skipTest("needs root")
        script, env, log = self.install_deps_with_a_missing_package()
        status, out, err = common.run([script], env=env, cwd=self.tmp.path)
        self.assertEqual(status, 0, err)
        self.assertIn(f"installing: {ABSENT}", out)
        with open(log) as f:
            self.assertEqual(f.read(), f"install -y -q --no-install-recommends {ABSENT}\n")

    def test_install_target(self):
        prefix = self.tmp("prefix")
        status, out, err = common.run(["cmake", "--install", common.BUILD_DIR, "--prefix", prefix])
        self.assertEqual(status, 0, err)
        for name in ("veko2quorl", "mkvekoin", "mkmagdat", "vekoplot", "vekocf", "convert-days"):
            path = os.path.join(prefix, "bin", name)
            self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR, path)
        package = os.path.join(prefix, "lib", "python3", "dist-packages", "veko")
        for module in ("plot/__init__.py", "plot/dials.py", "batch/__init__.py", "batch/slurm.py",
                       "cf.py", "dates.py", "grids.py"):
            self.assertTrue(os.path.isfile(os.path.join(package, module)), module)
        self.assertFalse(os.path.exists(os.path.join(prefix, "share", "veko2quorl")))
        # The installed launchers find the installed package from any directory, and
        # write no cache. vekoplot and vekocf load the engine, which a sanitized build's
        # Python cannot load.
        sanitized = os.environ.get("VEKO_SANITIZED", "").upper() in ("ON", "1", "TRUE", "YES")
        for tool in ("convert-days",) if sanitized else ("vekoplot", "vekocf", "convert-days"):
            status, out, err = common.run([os.path.join(prefix, "bin", tool), "--help"],
                                          cwd=self.tmp.path)
            self.assertEqual(status, 0, err)
            self.assertTrue(out.startswith(f"usage: {tool}"), out)
        caches = [d for d, _, _ in os.walk(package) if os.path.basename(d) == "__pycache__"]
        self.assertEqual(caches, [])


if __name__ == "__main__":
    common.main()
