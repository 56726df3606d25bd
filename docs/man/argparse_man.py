#!/usr/bin/python3
"""Writes the manual page of a Python tool from its argparse parser.

    argparse_man.py SOURCE:FUNCTION --summary TEXT --version X.Y.Z -o PAGE.1

SOURCE is a file (tools/vekoplot, loaded with runpy, not run as __main__) or a
module name (veko.plot, imported); FUNCTION returns the tool's parser. The page
holds the parser's usage, description and options, and its epilog as NOTES."""

import argparse
import datetime
import importlib
import os
import runpy
import sys

from build_manpages.manpage import Manpage  # python3-argparse-manpage


def load_parser(spec):
    source, sep, function = spec.rpartition(":")
    if not sep or not source or not function:
        raise SystemExit(f"argparse_man.py: '{spec}' is not SOURCE:FUNCTION")
    if os.sep in source or os.path.isfile(source):
        names = runpy.run_path(source, run_name="argparse_man")
    else:
        names = vars(importlib.import_module(source))
    if function not in names:
        raise SystemExit(f"argparse_man.py: {source} has no {function}")
    return names[function]()


def page(parser, summary, version, see_also):
    parser.man_short_description = summary
    if parser.epilog:
        parser._manpage = [{"heading": "notes", "content": parser.epilog}]
    # argparse wraps texts to the terminal's width and the page generator turns each
    # wrapped line into a forced break: one line per paragraph lets man fill them.
    os.environ["COLUMNS"] = "100000"
    man = Manpage(parser)
    # The generator takes the usage after its last colon, which cuts a metavar like HH:MM.
    man.synopsis = parser.format_usage().partition(":")[2].split()
    text = str(man)
    # SOURCE_DATE_EPOCH, when set, dates the page, so that a rebuilt page is identical.
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = datetime.datetime.utcfromtimestamp(int(epoch)) if epoch else datetime.datetime.now()
    # The generator leaves out the help option; the page lists it as --help does.
    for action in parser._actions:
        if isinstance(action, argparse._HelpAction) and ".SH OPTIONS\n" in text:
            flags = ", ".join(r"\fB" + o.replace("-", r"\-") + r"\fR" for o in action.option_strings)
            text = text.replace(".SH OPTIONS\n", f".SH OPTIONS\n.TP\n{flags}\n{action.help}\n\n", 1)
    head, _, rest = text.partition("\n")
    if not head.startswith(".TH "):
        raise SystemExit(f"argparse_man.py: unexpected page head {head!r}")
    th = f'.TH {parser.prog.upper()} 1 "{when:%Y-%m-%d}" "veko2quorl {version}" "User Commands"'
    tail = ""
    if see_also:
        refs = [r.rpartition("(") for r in see_also]
        tail = ".SH SEE ALSO\n" + ",\n".join(f".BR {n} ({s}" for n, _, s in refs) + "\n"
    return f"{th}\n{rest}{tail}"


def main(argv=None):
    p = argparse.ArgumentParser(prog="argparse_man.py",
                                description="Writes a tool's manual page from its argparse parser.")
    p.add_argument("parser", metavar="SOURCE:FUNCTION",
                   help="file or module, and the function that returns the parser")
    p.add_argument("--summary", required=True, help="the one-line description of the NAME section")
    p.add_argument("--version", required=True, help="the project version for the page footer")
    p.add_argument("--see-also", action="append", default=[], metavar="PAGE(N)")
    p.add_argument("-o", "--out", required=True, help="the page to write")
    args = p.parse_args(argv)
    text = page(load_parser(args.parser), args.summary, args.version, args.see_also)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    sys.exit(main())
