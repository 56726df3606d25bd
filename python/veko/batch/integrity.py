"""convert-days' time integrity: the days in time order, overlaps refused, gaps reported.
"""

import datetime
import os
import statistics
from typing import TYPE_CHECKING, Sequence, cast


from .common import DATE_FORMAT

if TYPE_CHECKING:
    from .days import DayState


# ------------------------------------------------------------------ time integrity

def span(minutes: float) -> str:
    """1445 -> '1 day 5 min'."""
    d, rest = divmod(int(minutes), 1440)
    h, m = divmod(rest, 60)
    parts = ([f"{d} day{'s' if d != 1 else ''}"] if d else []) + ([f"{h} h"] if h else []) + \
            ([f"{m} min"] if m or not (d or h) else [])
    return " ".join(parts)


def describe(s: "DayState") -> str:
    return f"{s.day.key} (NH {s.day.nh}, SH {s.day.sh}: {s.date_texts[0]} → {s.date_texts[-1]})"


def order_and_check(states: Sequence["DayState"]) -> tuple[list["DayState"], list[str], list[str]]:
    """Puts the days with records in time order and checks the series they make.
    Returns (ordered states, problems, gaps): a problem (two days that overlap or
    share a time, a day whose records go back in time) forbids the join; a gap
    (a step longer than 1.5 times the median step) is only reported."""
    ordered = sorted((s for s in states if s.date_texts), key=lambda s: (s.first, s.day.key))
    problems: list[str] = []
    for s in ordered:
        dates = s.dates()
        for n in range(1, len(dates)):
            if dates[n] <= dates[n - 1]:
                problems.append(f"day {s.day.key} ({s.day.nh}): record {n + 1} "
                                f"({s.date_texts[n]}) is not later than record {n} "
                                f"({s.date_texts[n - 1]})")
                break
    active: list["DayState"] = []       # earlier days whose records reach the current day's first
    for s in ordered:
        # Every ordered day has dates, so a first and a last.
        first, last = cast(datetime.datetime, s.first), cast(datetime.datetime, s.last)
        active = [p for p in active if cast(datetime.datetime, p.last) >= first]
        for p in active:
            until = min(last, cast(datetime.datetime, p.last)).strftime(DATE_FORMAT)
            same = ""
            try:
                if os.path.samefile(s.day.nh, p.day.nh) or os.path.samefile(s.day.sh, p.day.sh):
                    same = "; they are the same file"
            except OSError:
                pass
            problems.append(f"days {p.day.key} and {s.day.key} overlap: "
                            f"{describe(p)} and {describe(s)} both hold "
                            f"{s.date_texts[0]} → {until}{same}")
        active.append(s)
    gaps: list[str] = []

    if not problems:
        stamps = [(d, s) for s in ordered for d in s.dates()]
        steps = [(stamps[n][0] - stamps[n - 1][0]).total_seconds() / 60
                 for n in range(1, len(stamps))]
        if steps:
            usual = statistics.median(steps)
            for n, step in enumerate(steps, 1):
                if step > 1.5 * usual:
                    (a, before), (b, after) = stamps[n - 1], stamps[n]
                    where = f"in day {after.day.key}" if before is after else f"after day {before.day.key}"
                    gaps.append(f"gap: {a.strftime(DATE_FORMAT)} → {b.strftime(DATE_FORMAT)} "
                                f"({span(step)}), {where}")
    return ordered, problems, gaps
