"""veko.plot (the command vekoplot): draws one record of a vekovol.nc file (or of its CF copy) as a
PNG, PDF or SVG picture, or a stretch of records as a movie.

The picture holds, for the north and the south (or one of them):
- a potential dial: filled contours with labelled contour lines in kV (solid
  for positive, dashed for negative), the colour bands changing on the contour
  levels, a colour bar in kV ticked at those levels, the extremes and the
  cross-polar potential labelled and the cusp marked;
- an energy flux dial and a mean energy dial in the same frame, with colour
  bars in mW m-2 and keV and the potential contours drawn faintly over them.
With --geo, polar geographic maps of both per hemisphere, with latitude and
longitude rings, each seen from above its pole (--through-earth shows the south
as seen from the north); with --series a panel of the cusp longitudes and the
cross-polar potential of every record against UT, or with --series power the
hemispheric power (vekotools.hemispheric_power), broken where records are
missing, north and south apart in greyscale too, every tick label carrying its
date and the year. --panels picks the panels, --hemisphere one hemisphere,
--letters letters them; --scale fixes colour scales across figures, --log-flux
and --cmap set the flux scale and the colour maps.

Dials: magnetic latitude rings from the pole down to --lat-min (50 degrees),
each labelled where no contour crosses its label; magnetic local time (MLT)
around the dial with noon at the top and midnight at the bottom. The north is
seen from above the north pole (06 MLT on the right); the south by default
from the north, through the Earth, so that the two patterns compare directly
(06 MLT on the right too), or with --south-above-pole from above the south
pole (06 MLT on the left).

MLT of a magnetic longitude, as the converter rotates its fields:
    MLT = UT + (magnetic longitude - 70 deg) / 15 deg,   modulo 24 h,
so magnetic longitude 0 lies at noon at 16:40 UT. UT is the fractional part of
the record's day of year, to the nearest minute.

The converter writes the energy flux and mean energy on the geographic grid.
The dials map them back: every geographic point is placed at its magnetic
latitude and longitude from the coordinate file (--coord, by default
QWAN.data.magdat.nc beside the input), and the values are interpolated
linearly between those points onto the dial.

Dates: a CF copy carries the exact date of every record in its `time`
coordinate. For a vekovol.nc they are rebuilt from `ftime` and the year of the
first record (--year or --year-from); a decrease of ftime that is not a year
end is refused unless --allow-rollover takes it as the next year.

Layouts: the screen layout (100 dpi, 5.2 inches per dial) or, with --paper
single|double, a journal column of about 88 or 180 mm at 300 dpi (or as PDF or
SVG), with fonts of at least 6 pt for labels and 7 pt for axis labels and
titles at that size and fewer dials per row, at most a page (230 mm) high:
reflowed with smaller dials, or refused naming the layouts that fit. Titles
wrap rather than clip; PDFs embed TrueType fonts and SVGs hold <text>.

The extremes and the cross-polar potential (maximum minus minimum) of a
hemisphere are taken over the grid points the dial shows, |magnetic latitude|
>= --lat-min; the flux and energy maxima over the geographic points the dial
shows. They are printed on standard output and stored in the PNG as text
chunks "north", "south", "north eflx", "south eflx", "north ekev", "south ekev"
and "record". The provenance of the figure (input file, coordinate file and
its sha256, the tool's version) is stored in PNG text chunks and PDF metadata
(see PROVENANCE_KEYS), and in the SVG's description.
"""

from typing import Optional, Sequence

from .. import vekovol

from .inputs import open_input
from .args import build_parser, check_args, check_movie_size, fail, pick_record
from .picture import Context, still
from .movies import movie

def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    check_args(parser, args)
    if args.movie and not shutil_which("ffmpeg"):
        fail("ffmpeg is not installed: install it (scripts/install-deps.sh) to write a movie")
    import matplotlib
    matplotlib.use("Agg")

    try:
        ds, cf_dating = open_input(args.file)
    except vekovol.NotVekovol as e:
        fail(str(e), 2)
    with ds:
        ctx = Context(args, ds, cf_dating)
        if ctx.n == 0:
            fail(f"{args.file} holds no records")
        if args.movie:
            check_movie_size(parser, args, ctx.width, ctx.height)
            movie(ctx)
        else:
            still(ctx, pick_record(ctx, args))
    return 0


def shutil_which(name: str) -> Optional[str]:
    import shutil
    return shutil.which(name)
