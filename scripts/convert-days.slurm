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

if [[ $# -lt 1 ]]; then
  echo "convert-days.slurm: give the convert-days command as arguments" >&2
  exit 2
fi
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
