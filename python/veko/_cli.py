"""Argument helpers shared by the command-line tools.
"""

import argparse
import math
import sys

from .dates import YearError, first_record_head

# ---------------------------------------------------------------- arguments

class Parser(argparse.ArgumentParser):
    """An argument parser whose refusals are one line: "prog: error: ..." and status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def fail(prog, msg, status=1):
    print(f"{prog}: {msg}", file=sys.stderr)
    sys.exit(status)


def parse_pair(text, what):
    try:
        a, b = (float(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} wants FIRST,STEP in degrees, got '{text}'")
    if not (math.isfinite(a) and math.isfinite(b)) or b == 0.0:
        raise argparse.ArgumentTypeError(f"{what} wants finite values and a non-zero step")
    return a, b


def ranged(kind, lo, hi, what, lo_open=False):
    """An argparse type: a number of `kind` in lo..hi (lo excluded when lo_open)."""
    def convert(text):
        try:
            v = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} wants a number, got '{text}'")
        if not math.isfinite(v) or v > hi or v < lo or (lo_open and v == lo):
            left = "(" if lo_open else "["
            raise argparse.ArgumentTypeError(f"{what} wants a value in {left}{lo:g}, {hi:g}], "
                                             f"got {text}")
        return v
    return convert


def add_year_options(p, required):
    """--year / --year-from, mutually exclusive."""
    yr = p.add_mutually_exclusive_group(required=required)
    yr.add_argument("--year", type=ranged(int, 1, 9999, "--year"),
                    help="year of the first record")
    yr.add_argument("--year-from", metavar="INPUT",
                    help="take the year from the first record of an NH or SH input file "
                    "(or of a converter log)")
    yr.add_argument("--report", metavar="FILE",
                    help="take every record's date from the converter's JSON report of the "
                    "run (--report), or from convert-days' joined report")
    return yr


def year_of(args, prog):
    """(year, record head or None) from --year or --year-from; None, None without either
    (and with --report, whose dates report_dating gives)."""
    if args.year_from:
        try:
            head = first_record_head(args.year_from)
        except YearError as e:
            fail(prog, str(e))
        if not 1 <= head[0] <= 9999:
            fail(prog, f"year {head[0]} of {args.year_from} is out of range 1..9999")
        return head[0], head
    return args.year, None


def add_version(p):
    """--version: the tool's name and the project's version."""
    from . import __version__
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
