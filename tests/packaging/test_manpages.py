#!/usr/bin/python3
"""The installed manual pages and help texts: cmake --install puts a page for the
converter and for each Python tool into share/man/man1, man renders each without
a complaint, with every option its --help names; and no --help sends its reader
to a document that is not installed."""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import common  # noqa: E402

TOOLS = ("veko2quorl", "vekoplot", "vekocf", "convert-days")
OPTION = re.compile(r"(?<![\w<>-])--?[A-Za-z][\w-]*")


def document_references(text):
    """Words of a help text that name a document or an installed place."""
    refs = []
    for word in text.split():
        word = word.strip("()[],;:'\"`")
        if (word.startswith("README") or word.endswith((".md", ".rst", ".html"))
                or "share/" in word or "doc/" in word):
            refs.append(word)
    return refs


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = common.Scratch()
        cls.prefix = cls.d("prefix")
        common.run(["cmake", "--install", common.BUILD_DIR, "--prefix", cls.prefix], check=True)
        cls.files = [os.path.relpath(os.path.join(dirpath, n), cls.prefix)
                     for dirpath, _, names in os.walk(cls.prefix) for n in names]
        cls.help = {}
        for tool in TOOLS:
            cls.help[tool] = common.run([os.path.join(cls.prefix, "bin", tool), "--help"],
                                        cwd=cls.d.path, check=True)[1]

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_pages_render_with_every_option(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        for tool in TOOLS:
            with self.subTest(tool=tool):
                page = os.path.join(self.prefix, "share", "man", "man1", f"{tool}.1")
                self.assertIn(os.path.relpath(page, self.prefix), self.files)
                status, out, err = common.run(["man", "-l", page], env=env, cwd=self.d.path)
                self.assertEqual((status, err), (0, ""), err)
                self.assertTrue(out.startswith(f"{tool.upper()}(1)"), out[:200])
                self.assertRegex(out, rf"\nNAME\n +{re.escape(tool)} +- +\w")
                # man breaks lines at hyphens: a word cut there is joined again.
                text = re.sub(r"(?<=[\w-])-\n\s+", "-", out)
                text = re.sub(r"(?<=\w)\u2010\n\s*", "", text)
                options = set(OPTION.findall(self.help[tool]))
                self.assertIn("--help", options)
                self.assertEqual(sorted(o for o in options if not re.search(rf"(?<![\w-]){o}(?![\w-])", text)),
                                 [], f"{tool}.1 lacks options of its --help")

    def test_help_names_only_installed_documents(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                for ref in document_references(self.help[tool]):
                    self.assertTrue(os.path.exists(os.path.join(self.prefix, ref))
                                    or any(f == ref or f.endswith("/" + ref) for f in self.files),
                                    f"{tool} --help names {ref}, which is not installed")


if __name__ == "__main__":
    common.main()
