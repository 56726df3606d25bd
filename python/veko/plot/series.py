"""vekoplot's series panel: cusp longitudes, cross-polar potential or power against UT.
"""

import datetime
from typing import TYPE_CHECKING, Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .layouts import Style


# ------------------------------------------------------------ series

# label, colour, line style, marker, axis. North and south differ in line style, in
# marker fill and in the colour's luminance (dark north, light south), so that they
# stay apart in greyscale; the quantities differ in hue and marker shape.
SERIES_STYLE = {
    "cusp_n": ("N cusp longitude", "#08306b", "solid", "o", "left"),
    "cusp_s": ("S cusp longitude", "#7fb2e5", "dashed", "o", "left"),
    "cross_n": ("N cross-polar potential", "#7f0000", "solid", "s", "right"),
    "cross_s": ("S cross-polar potential", "#f4a582", "dashed", "s", "right"),
    "power_n": ("N hemispheric power", "#3f007d", "solid", "o", "left"),
    "power_s": ("S hemispheric power", "#d8a6ff", "dashed", "o", "left"),
}
SERIES_KEYS = {"cusp": ("cusp_n", "cusp_s", "cross_n", "cross_s"),
               "power": ("power_n", "power_s")}
SERIES_MARKS = 12        # markers per curve, about
CURSOR_COLOUR = "0.15"


def luminance(colour: str) -> float:
    """Relative luminance (0 black .. 1 white) of a colour, as a greyscale copy shows it."""
    import matplotlib.colors as mcolors
    r, g, b = mcolors.to_rgb(colour)
    return float(0.299 * r + 0.587 * g + 0.114 * b)


class YearDateFormatter:
    """Tick labels of a time axis that say every date unambiguously, without an offset
    text: the first tick shown and every tick in a new year carry the year; ticks
    within days show the time on their first line and the date below it on the first
    tick and wherever the day changes; day ticks show the day and month, month ticks
    the month, the year below them where it is due."""

    MONTH = "%b"

    def __init__(self, axis: Any = None) -> None:
        self.axis = axis

    def labels(self, stamps: Sequence[datetime.datetime], shown: Sequence[bool]) -> list[str]:
        """Labels of datetimes `stamps`; `shown[i]` tells whether tick i is in view
        (the first shown tick carries the year)."""
        if not stamps:
            return []
        midnight = all(t.hour == 0 and t.minute == 0 and t.second == 0 for t in stamps)
        first_of_month = midnight and all(t.day == 1 for t in stamps)
        first_of_year = first_of_month and all(t.month == 1 for t in stamps)
        out: list[str] = []
        prev: Optional[datetime.datetime] = None
        for t, visible in zip(stamps, shown):
            first = visible and prev is None
            new_year = first or (prev is not None and t.year != prev.year)
            new_day = first or (prev is not None and t.date() != prev.date())
            if first_of_year:
                text = f"{t.year}"
            elif first_of_month:
                text = f"{t:%b}" + (f"\n{t.year}" if new_year else "")
            elif midnight:
                text = f"{t.day} {t:%b}" + (f"\n{t.year}" if new_year else "")
            else:
                when = f"{t:%H:%M}"
                if new_year:
                    text = f"{when}\n{t.day} {t:%b} {t.year}"
                elif new_day:
                    text = f"{when}\n{t.day} {t:%b}"
                else:
                    text = when
            out.append(text)
            if visible:
                prev = t
        return out


def year_formatter() -> Any:
    """A matplotlib formatter of YearDateFormatter's labels."""
    import matplotlib.dates as mdates
    import matplotlib.ticker as mticker

    class Formatter(mticker.Formatter):  # type: ignore[misc]
        def __init__(self) -> None:
            self.rule = YearDateFormatter()

        def format_ticks(self, values: Sequence[float]) -> list[str]:
            lo, hi = sorted(self.axis.get_view_interval()) if self.axis is not None else \
                (-np.inf, np.inf)
            eps = 1e-9 * max(1.0, abs(hi - lo))
            stamps = [mdates.num2date(v).replace(tzinfo=None) for v in values]
            shown = [lo - eps <= v <= hi + eps for v in values]
            return self.rule.labels(stamps, shown)

        def __call__(self, x: float, pos: Optional[int] = None) -> str:
            return self.format_ticks([x])[0]

        def get_offset(self) -> str:
            return ""
    return Formatter()


def broken_at_gaps(times: Sequence[datetime.datetime], values: npt.ArrayLike
                   ) -> tuple[list[datetime.datetime], npt.NDArray[Any]]:
    """(times, values) with a NaN point inserted in every gap longer than twice the
    usual step (the median), so that the line is broken there instead of drawn
    straight across missing records."""
    if len(times) < 3:
        return list(times), np.asarray(values, dtype=float)
    t = np.array(times, dtype="datetime64[s]")
    steps = np.diff(t).astype(float)
    usual = float(np.median(steps))
    gaps = np.nonzero(steps > 2.0 * usual)[0] if usual > 0 else np.zeros(0, dtype=np.intp)
    out_t, out_v = list(times), list(np.asarray(values, dtype=float))
    for g in reversed(list(gaps)):
        middle = times[g] + (times[g + 1] - times[g]) / 2
        out_t.insert(g + 1, middle)
        out_v.insert(g + 1, np.nan)
    return out_t, np.array(out_v)


def padded_limits(lo: float, hi: float, floor: Optional[float] = None,
                  least: float = 1.0) -> tuple[float, float]:
    """Axis limits around lo..hi with a margin of 8 % (at least `least`)."""
    pad = max(least, 0.08 * (hi - lo))
    a = lo - pad
    if floor is not None:
        a = max(floor, a)
    return a, hi + pad


def draw_series(ax: Any, times: Sequence[datetime.datetime], series: dict[str, Any], k: int,
                style: "Style") -> Any:
    """The series against UT, broken at gaps, with a cursor at record k that stays
    inside the panel on the first and last record too: the cusp longitudes (left
    axis) and cross-polar potentials (right axis), or the hemispheric power (GW),
    as `series` holds them. Returns the cursor."""
    fonts = style.fonts
    if "power_n" in series:
        lines, ax2 = series_curves(ax, None, times, series, SERIES_KEYS["power"], style), None
        ax.set_ylabel("hemispheric power (GW)", fontsize=fonts["axis"])
        ax.tick_params(axis="y", labelsize=fonts["tick"])
        power = np.concatenate((series["power_n"], series["power_s"]))
        ax.set_ylim(*padded_limits(float(np.nanmin(power)), float(np.nanmax(power)), floor=0.0,
                                   least=0.5))
    else:
        ax2 = ax.twinx()
        lines = series_curves(ax, ax2, times, series, SERIES_KEYS["cusp"], style)
        left, right = SERIES_STYLE["cusp_n"][1], SERIES_STYLE["cross_n"][1]
        ax.set_ylabel("cusp lon. from noon\n(\u00b0, + to dusk)" if style.compact else
                      "cusp longitude from noon\n(\u00b0, + toward dusk)", color=left,
                      fontsize=fonts["axis"])
        ax.tick_params(axis="y", colors=left, labelsize=fonts["tick"])
        ax.spines["left"].set_color(left)
        ax.spines["left"].set_linewidth(1.5)
        ax2.set_ylabel("cross-polar (kV)" if style.compact else "cross-polar potential (kV)",
                       color=right, fontsize=fonts["axis"])
        ax2.tick_params(axis="y", colors=right, labelsize=fonts["tick"])
        ax2.spines["right"].set_color(right)
        ax2.spines["right"].set_linewidth(1.5)
        ax2.spines["left"].set_visible(False)
        cusp = np.degrees(np.concatenate((series["cusp_n"], series["cusp_s"])))
        ax.set_ylim(*padded_limits(float(np.min(cusp)), float(np.max(cusp))))
        cross = np.concatenate((series["cross_n"], series["cross_s"]))
        ax2.set_ylim(*padded_limits(float(np.min(cross)), float(np.max(cross)), floor=0.0))
    # The cursor is drawn on the top axes so that no curve hides it.
    cursor = (ax2 or ax).axvline(times[k], color=CURSOR_COLOUR, linestyle=(0, (3, 2)),
                                 linewidth=style.line * 1.4, zorder=5)
    time_axis(ax, times, style)
    ax.legend(lines, [ln.get_label() for ln in lines], loc="lower left",
              bbox_to_anchor=(0.0, 1.02), ncol=style.series_legend_cols, fontsize=fonts["legend"],
              frameon=False, borderaxespad=0.0, handlelength=2.6, columnspacing=1.2)
    ax.grid(True, color="0.88")
    return cursor


def series_curves(ax: Any, ax2: Any, times: Sequence[datetime.datetime], series: dict[str, Any],
                  keys: Sequence[str], style: "Style") -> list[Any]:
    """The curves of `keys` on the left axes (ax) or the right (ax2), with markers
    about SERIES_MARKS times along each; returns their lines."""
    lines = []
    every = max(1, len(times) // SERIES_MARKS)
    for key in keys:
        _label, colour, line_style, marker, side = SERIES_STYLE[key]
        target = ax if side == "left" else ax2
        values = np.degrees(series[key]) if key.startswith("cusp") else series[key]
        xs, ys = broken_at_gaps(times, values)
        north = key.endswith("_n")
        (ln,) = target.plot(xs, ys, color=colour, linestyle=line_style,
                            linewidth=style.line * (1.6 if north else 1.4),
                            marker=marker, markevery=every, markersize=style.marker * 0.45,
                            markerfacecolor=colour if north else "white", markeredgecolor=colour,
                            markeredgewidth=style.line, label=style.series_label(key))
        lines.append(ln)
    return lines


def time_axis(ax: Any, times: Sequence[datetime.datetime], style: "Style") -> None:

    """UT along the bottom: ticks by the span, labels that carry the year (see
    YearDateFormatter), limits 2 % beyond the first and last record."""
    import matplotlib.dates as mdates
    fonts = style.fonts
    locator = mdates.AutoDateLocator(minticks=3, maxticks=8 if style.compact else 10)
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(year_formatter())
    ax.tick_params(axis="x", labelsize=fonts["tick"])
    if len(times) > 1:
        # A margin of 2 % of the span on both sides keeps the cursor off the frame.
        margin = (times[-1] - times[0]) * 0.02
        ax.set_xlim(times[0] - margin, times[-1] + margin)
    else:
        ax.set_xlim(times[0] - datetime.timedelta(minutes=30),
                    times[0] + datetime.timedelta(minutes=30))
    ax.set_xlabel("UT", fontsize=fonts["axis"])
