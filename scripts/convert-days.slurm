#!/bin/bash
# Job script of `convert-days --slurm`: in a job array, task N converts the N-th
# day; submitted without --array, it reports on the days and joins them.
#
# `convert-days --slurm ... LIST` submits this script itself, twice: as a
# throttled array of the days that need converting and as the join, which
# runs after the array has ended (afterany). Its arguments are the absolute
# path of convert-days and the working area, both fixed at submission:
#
#   sbatch --array=1-4%20 convert-days.slurm /abs/scripts/convert-days --work /abs/july.days
#
# By hand, give the whole convert-days command instead (absolute paths):
#
#   sbatch --array=1-"$n" convert-days.slurm /abs/scripts/convert-days -c COORD -o OUT LIST
#   sbatch --dependency=afterany:<array job id> convert-days.slurm /abs/scripts/convert-days -c COORD -o OUT LIST
#
# Every job first runs the site set-up in VEKO_JOB_SETUP (for example
# 'module load netcdf nco'). Options given to sbatch (convert-days' --day-time,
# --day-mem, --join-time, --join-mem, --sbatch) override the lines below; a site
# that must set its own (partition, account, QOS) can add them here.
#
#SBATCH --job-name=convert-days
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:30:00
set -euo pipefail
me="scripts/convert-days.slurm"
usage() {
  cat <<USAGE
usage: $me /abs/path/convert-days ARGUMENTS...

The job script of \`convert-days --slurm\`, which submits it itself: in a job
array, task N converts the N-th day (convert-days ... --task N); submitted
without --array, it reports on the days and joins them (--join-only). Its
arguments are the convert-days command, by absolute paths:
  --work DIR              a working area set up by convert-days --slurm
  -c COORD -o OUT LIST    a whole command, for arrays submitted by hand
Every job first runs the shell commands in VEKO_JOB_SETUP (for example
'module load netcdf nco'); a set-up that fails ends the job with its status.

  -h, --help  show this help and do nothing else
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") echo "$me: give the convert-days command as arguments (see --help)" >&2; exit 2 ;;
  -*) echo "$me: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac
if [[ -n ${VEKO_JOB_SETUP:-} ]]; then
  # Site scripts (module and the like) often trip over set -eu: run them without.
  set +eu
  eval "$VEKO_JOB_SETUP"
  rc=$?
  set -eu
  if [[ $rc -ne 0 ]]; then
    echo "convert-days.slurm: the job set-up failed with status $rc: VEKO_JOB_SETUP='$VEKO_JOB_SETUP'" >&2
    exit "$rc"
  fi
fi
if [[ -n ${SLURM_ARRAY_TASK_ID:-} ]]; then
  exec "$@" --task "$SLURM_ARRAY_TASK_ID"
else
  exec "$@" --join-only
fi
