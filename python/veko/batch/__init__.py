"""veko.batch (the command convert-days): converts many days of NH/SH files at once and joins them.

Every day (one NH/SH file pair) is converted by veko2quorl, given the pair and
the magnetic coordinate file by their own paths, into a working directory of
its own, WORK/days/<day>/, which keeps its output, its log and its JSON report
(veko2quorl --report). GNU parallel runs the days, as many
at a time as there are cores. Before any work the command checks that every
input is there and readable, that the converter accepts the coordinate file and
that the space the results need is free. A second run with the same working
area converts only the days that failed, that were never run, or whose result
is gone or was made from other files: another path, size, modification time,
inode or inode change time of either input or of the coordinate file. The
others are kept, whether a local run or a Slurm job made them. One run at a
time holds a working area.

When every day is good, the days are put in time order (by the full dates of
their records, from the converter's reports) and checked: two days that
overlap or repeat a time are refused, gaps longer than 1.5 times the usual step
are reported. Their vekovol.nc files are then joined along the record dimension
with NCO's ncrcat into a temporary file that replaces the output at once. The
joined file keeps the exact layout of vekovol.nc, with the coordinate file's
path and SHA-256 added as the global attributes veko_coordinate_file and
veko_coordinate_file_sha256 (the names a CF copy uses, so vekoplot finds it);
with --cf the series is written instead as its CF-1.8 copy (as vekocf writes
it), each record's time taken from the date of its record. The joined report
(WORK/report.json, or --report FILE) has the converter report's shape: every
record of the series, numbered on across the days. When a day failed, each failed
day is reported with its task number, the file the converter stopped in (NH or
SH, from its report), the converter's exit status and the last lines of its output; no joined
file is written (with --partial, the good days go into <out>.partial.nc,
marked by a global attribute) and the command ends with status 1.

On Slurm, --slurm submits the days that need converting as throttled job arrays
(split by the cluster's MaxArraySize) and the join as a job that runs after
them (scripts/convert-days.slurm is the job script of both); the same command
submits again only what failed.
"""

from .cli import build_parser, main

__all__ = ["build_parser", "main"]
