"""vekoplot's command line: its parser and the checks of its arguments.
"""

import datetime
import math
import os
import argparse
import sys
from typing import TYPE_CHECKING, Any, Callable, NoReturn, Optional

import numpy as np

from .. import _cli, dates, grids
from .quantities import DIALS, MAPS, PANELS, PROG

if TYPE_CHECKING:
    from .picture import Context

# ------------------------------------------------------------ arguments

def parse_size(text: str) -> tuple[int, int]:
    import argparse
    try:
        w, h = (int(x) for x in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"--size wants WIDTHxHEIGHT in pixels, got '{text}'")
    if not (100 <= w <= 10000 and 100 <= h <= 10000):
        raise argparse.ArgumentTypeError("--size wants 100..10000 pixels each way")
    return w, h


def parse_when(what: str) -> Callable[[str], datetime.datetime]:
    """An argparse type: a UT date and time such as 2004-01-01T00:05."""
    import argparse

    def convert(text: str) -> datetime.datetime:
        try:
            t = datetime.datetime.fromisoformat(text.strip().replace(" ", "T"))
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} wants a UT date and time such as "
                                             f"2004-01-01T00:05, got '{text}'")
        if t.tzinfo is not None:
            t = t.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return t
    return convert


def parse_panels(text: str) -> list[str]:
    import argparse
    names = [n.strip() for n in text.split(",") if n.strip()]
    bad = [n for n in names if n not in PANELS]
    if bad or not names:
        raise argparse.ArgumentTypeError(f"--panels wants names from {','.join(PANELS)}, "
                                         f"got '{text}'")
    return names


FIELDS = ("poten", "eflx", "ekev")
SERIES_KINDS = ("cusp", "power")


def parse_field_value(option: str, check: Callable[[str], Any]
                      ) -> Callable[[str], tuple[Optional[str], Any]]:
    """An argparse type: FIELD=VALUE with FIELD one of FIELDS, or a bare VALUE for every
    field; returns (field or None, check(VALUE))."""
    import argparse

    def convert(text: str) -> tuple[Optional[str], Any]:
        field: Optional[str]
        field, eq, value = text.partition("=")
        if not eq:
            field, value = None, text
        elif field not in FIELDS:
            raise argparse.ArgumentTypeError(f"{option} wants FIELD=VALUE with FIELD one of "
                                             f"{', '.join(FIELDS)}, got '{text}'")
        return field, check(value)
    return convert


def scale_value(text: str) -> tuple[str, Any]:
    """A --scale value: 'auto', VMIN:VMAX, or a file to scan."""
    import argparse
    if text == "auto":
        return ("auto", None)
    lo, colon, hi = text.partition(":")
    if colon and not os.path.exists(text):
        try:
            a, b = float(lo), float(hi)
        except ValueError:
            raise argparse.ArgumentTypeError(f"--scale wants auto, VMIN:VMAX or a file, got "
                                             f"'{text}'")
        if not (math.isfinite(a) and math.isfinite(b) and a < b):
            raise argparse.ArgumentTypeError(f"--scale wants finite VMIN < VMAX, got '{text}'")
        return ("range", (a, b))
    if not os.path.isfile(text):
        raise argparse.ArgumentTypeError(f"--scale wants auto, VMIN:VMAX or an existing file, "
                                         f"got '{text}'")
    return ("file", text)


def cmap_value(text: str) -> str:
    import argparse
    import matplotlib
    if text not in matplotlib.colormaps:
        raise argparse.ArgumentTypeError(f"--cmap wants a matplotlib colour map such as "
                                         f"viridis or magma, got '{text}'")
    return text


def build_parser() -> argparse.ArgumentParser:
    p = _cli.Parser(
        prog=PROG,
        description="Draws one record of a vekovol.nc file or of its CF copy as a PNG, PDF or "
        "SVG, or a stretch of records as a movie: north and south potential dials (kV, noon at "
        "the top, midnight at the bottom, 06 MLT on the right in both) with extremes, "
        "cross-polar potential and cusp, and beside them the energy flux and mean energy in "
        "magnetic latitude and MLT.",
        epilog="MLT = UT + (magnetic longitude - 70)/15 hours, modulo 24 (noon at "
        "magnetic longitude 0 at 16:40 UT), as the converter rotates its fields. "
        "The labelled figures are printed and stored in the PNG as text chunks, with the "
        "figure's provenance (input, coordinate file and its sha256, tool version), which a "
        "PDF keeps in its metadata. "
        "Exit status: 0 done, 1 failed (no such record, unreadable coordinate file, "
        "cannot write, a refused decrease of ftime), 2 usage error (a movie's path, format "
        "or size included, checked before any frame) or an input that is not a converter "
        "output or its CF copy. "
        "Examples: vekoplot vekovol.nc --ftime 195.5 --series --year 2001 -o noon.png; "
        "vekoplot vekovol-cf.nc --time 2001-07-14T12:00 --paper single -o fig1.pdf; "
        "vekoplot vekovol.nc --year 2001 --movie day.mp4 --every 3")
    _cli.add_version(p)
    p.add_argument("file", nargs="?", default="vekovol.nc",
                   help="the converter's output file or its CF copy (default: vekovol.nc)")
    p.add_argument("-o", "--out", help="picture to write, .png, .pdf or .svg (default: "
                   "<file stem>-rec<NNNN>.png in the current directory)")
    sel = p.add_mutually_exclusive_group()
    sel.add_argument("-r", "--record", type=int,
                     help="record number, 1 for the first (default), -1 for the last")
    sel.add_argument("-t", "--ftime", type=_cli.ranged(float, 1.0, 367.0, "--ftime"), metavar="DAY",
                     help="the record nearest to this fractional day of year")
    sel.add_argument("--time", type=parse_when("--time"), metavar="YYYY-MM-DDTHH:MM",
                     help="the record nearest to this UT date and time (needs the dates: a "
                     "CF copy, --year or --year-from)")
    p.add_argument("--from", dest="t_from", type=parse_when("--from"), metavar="YYYY-MM-DDTHH:MM",
                   help="first UT date and time of a movie or of the series (needs the dates)")
    p.add_argument("--to", dest="t_to", type=parse_when("--to"), metavar="YYYY-MM-DDTHH:MM",
                   help="last UT date and time of a movie or of the series (needs the dates)")
    p.add_argument("--coord", metavar="FILE",
                   help="magnetic coordinate file of the geographic grid (default: "
                   "QWAN.data.magdat.nc beside the input)")
    p.add_argument("--panels", type=parse_panels, metavar="LIST",
                   help="the panels to draw, from " + ",".join(PANELS) + " (default "
                   "poten,eflx,ekev; eflx-geo and ekev-geo are polar geographic maps)")
    p.add_argument("--geo", action="store_true",
                   help="add the polar geographic maps of the energy flux and mean energy "
                   "(eflx-geo,ekev-geo)")
    p.add_argument("--series", nargs="?", const="cusp", choices=SERIES_KINDS,
                   help="add a panel over all records (or --from/--to) against UT (needs the "
                   "dates): cusp longitudes and cross-polar potentials (cusp, the default), or "
                   "the hemispheric power in GW (power)")
    p.add_argument("--hemisphere", choices=("north", "south", "both"), default="both",
                   help="the hemisphere to draw (default both)")
    p.add_argument("--south-above-pole", action="store_true",
                   help="draw the south dials as seen from above the south pole (06 MLT on the "
                   "left) instead of from the north through the Earth")
    p.add_argument("--through-earth", action="store_true",
                   help="draw the southern geographic maps as seen from the north through the "
                   "Earth (0 deg at the bottom, 90E on the right, mirrored) instead of from above "
                   "the south pole (0 deg at the top, 90E on the right)")
    _cli.add_year_options(p, required=False)
    dates.add_rollover_option(p)
    p.add_argument("--lat-min", type=_cli.ranged(float, 0.0, 85.0, "--lat-min"), default=50.0,
                   metavar="DEG",
                   help="lowest magnetic latitude of the dials and of the extremes, 0..85 "
                   "(default 50)")
    p.add_argument("--step", type=_cli.ranged(float, 0.0, 1000.0, "--step", lo_open=True),
                   metavar="KV", help="contour step in kV (default: chosen from the record's range)")
    p.add_argument("--glon", type=lambda s: _cli.parse_pair(s, "--glon"), default=grids.GLON_DEFAULT,
                   metavar="FIRST,STEP",
                   help="geographic longitudes of the maps (default -180,5: 73 points to 180)")
    p.add_argument("--glat", type=lambda s: _cli.parse_pair(s, "--glat"), default=grids.GLAT_DEFAULT,
                   metavar="FIRST,STEP",
                   help="geographic latitudes of the maps (default -87.5,5: 36 points to 87.5; "
                   "write --glat=-85,5 when FIRST is negative)")
    p.add_argument("--title", metavar="TEXT", help="the figure's title (default: the file, "
                   "the record and its time); --title '' leaves the title out")
    p.add_argument("--letters", action="store_true",
                   help="letter the panels (a), (b), ... in reading order")
    p.add_argument("--scale", action="append", default=[], metavar="[FIELD=]auto|VMIN:VMAX|FILE",
                   type=parse_field_value("--scale", scale_value),
                   help="fix the colour (and contour) scale of a field (poten in kV, eflx in "
                   "mW m-2, ekev in keV) across figures: auto scans every record of the input, "
                   "FILE every record of another vekovol.nc or CF copy, VMIN:VMAX gives it; "
                   "without FIELD= for every field; may be repeated (default: each picture "
                   "scaled to its record, a movie to its frames)")
    p.add_argument("--log-flux", action="store_true",
                   help="a logarithmic energy flux scale (three decades below the top unless "
                   "--scale eflx=VMIN:VMAX)")
    p.add_argument("--cmap", action="append", default=[], metavar="FIELD=NAME",
                   type=parse_field_value("--cmap", cmap_value),
                   help="the colour map of a field (poten, eflx, ekev): any matplotlib colour "
                   "map; may be repeated")
    p.add_argument("--paper", choices=("single", "double"),
                   help="a figure for a journal: one column (about 88 mm wide) or two columns "
                   "(about 180 mm), 300 dpi, fonts legible at that size")
    p.add_argument("--size", type=parse_size, metavar="WxH",
                   help="picture size in pixels (default 520 per dial column at 100 dpi, the "
                   "height to suit; the dials are fitted into the size given)")
    p.add_argument("--dpi", type=_cli.ranged(int, 20, 1200, "--dpi"),
                   help="dots per inch of a PNG (default 100, 300 with --paper)")
    mv = p.add_argument_group("movie")
    mv.add_argument("--movie", metavar="FILE.mp4|FILE.gif",
                    help="render every record (or every N-th, or those of --from/--to) into an "
                    "animation instead of a picture, through ffmpeg; a GIF takes one palette "
                    "made for the whole movie")
    mv.add_argument("--every", type=_cli.ranged(int, 1, 100000, "--every"), metavar="N",
                    help="with --movie: render every N-th record (default 1, all)")
    mv.add_argument("--fps", type=_cli.ranged(float, 0.0, 60.0, "--fps", lo_open=True),
                    default=10.0,
                    help="with --movie: frames per second of the animation (default 10, so each "
                    "record shows for 0.1 s)")
    return p


PICTURE_TYPES = (".png", ".pdf", ".svg")
MOVIE_TYPES = (".mp4", ".gif")


def check_writable(p: argparse.ArgumentParser, path: str, what: str) -> None:
    """Refuses an output whose directory does not exist or cannot be written, and a
    path that is a directory, before any work is done."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        p.error(f"{what} {path} is a directory")
    if not os.path.isdir(folder):
        p.error(f"{what} {path}: the directory {folder} does not exist")
    if not os.access(folder, os.W_OK | os.X_OK):
        p.error(f"{what} {path}: the directory {folder} is not writable")


def check_args(p: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Refusals that depend on several options: one line and status 2."""
    if args.movie:
        ext = os.path.splitext(args.movie)[1].lower()
        if ext not in MOVIE_TYPES:
            p.error(f"--movie wants a name ending in .mp4 or .gif, got '{args.movie}'")
        if args.out:
            p.error("give either -o (a picture) or --movie (an animation), not both")
        if args.record is not None or args.ftime is not None or args.time is not None:
            p.error("--movie renders the whole file; --record, --ftime and --time pick one "
                    "picture (--from and --to limit a movie)")
        check_writable(p, args.movie, "--movie")
    else:
        if args.every is not None:
            p.error("--every needs --movie")
        if args.out:
            if os.path.splitext(args.out)[1].lower() not in PICTURE_TYPES:
                p.error(f"-o wants a name ending in .png, .pdf or .svg, got '{args.out}'")
            check_writable(p, args.out, "-o")
    if args.paper and args.size:
        p.error("give either --paper (a journal column's width) or --size, not both")
    if args.t_from and args.t_to and args.t_from > args.t_to:
        p.error(f"--from {args.t_from:%Y-%m-%d %H:%M} is after --to {args.t_to:%Y-%m-%d %H:%M}")
    scales: dict[str, Any] = {}
    for field, value in args.scale:
        if field is None and value[0] == "range":
            p.error("--scale VMIN:VMAX wants a field: poten=, eflx= or ekev=")
        for f in ([field] if field else FIELDS):
            scales[f] = value
    if args.log_flux and scales.get("eflx", ("", None))[0] == "range" and \
            scales["eflx"][1][0] <= 0:
        p.error("--log-flux wants --scale eflx=VMIN:VMAX with VMIN above 0")
    args.scale = scales
    if any(field is None for field, _name in args.cmap):
        p.error("--cmap wants FIELD=NAME, FIELD one of " + ", ".join(FIELDS))
    args.cmap = dict(args.cmap)
    args.series_kind = args.series or "cusp"
    panels = list(args.panels or DIALS)
    for flag, names in ((args.geo, MAPS), (args.series, ("series",))):
        panels += [n for n in names if flag and n not in panels]
    args.panels = [n for n in PANELS if n in panels]
    if not any(n != "series" for n in args.panels):
        p.error("--panels wants at least one dial or map besides the series")


def check_movie_size(p: argparse.ArgumentParser, args: argparse.Namespace, width: int,
                     height: int) -> None:
    """An mp4 (yuv420p) wants an even width and height: refused before the first frame."""
    if args.movie.lower().endswith(".mp4") and (width % 2 or height % 2):
        p.error(f"an mp4 wants an even width and height, got {width}x{height}: "
                "give an even --size")


def fail(msg: str, status: int = 1) -> NoReturn:
    _cli.fail(PROG, msg, status)


def warn(msg: str) -> None:
    print(f"{PROG}: warning: {msg}", file=sys.stderr)


def pick_record(ctx: "Context", args: argparse.Namespace) -> int:

    ftimes, n = ctx.ftimes, ctx.n
    if args.time is not None:
        minutes = (args.time - ctx.dating.epoch) / datetime.timedelta(minutes=1)
        dist = np.abs(ctx.dating.minutes - minutes)
        k = int(np.argmin(dist))
        spacing = float(np.median(np.diff(ctx.dating.minutes))) if n > 1 else 0.0
        if dist[k] > max(1.0, spacing):
            times = ctx.dating.datetimes()
            fail(f"no record near {args.time:%Y-%m-%d %H:%M} (the file holds "
                 f"{times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M})")
        return k
    if args.ftime is not None:
        dist = np.abs(ftimes - args.ftime)
        k = int(np.argmin(dist))
        spacing = float(np.median(np.abs(np.diff(ftimes)))) if n > 1 else 0.0
        if dist[k] > max(0.01, spacing):
            fail(f"no record near day {args.ftime:g} (the file holds days "
                 f"{ftimes.min():.4f} to {ftimes.max():.4f})")
        return k
    if args.record is None:
        return int(ctx.window[0])
    r = args.record
    if r == 0 or not -n <= r <= n:
        fail(f"record {r} does not exist (the file holds {n} records)")
    return int(r - 1 if r > 0 else n + r)
