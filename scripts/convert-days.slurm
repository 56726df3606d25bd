#!/bin/bash
# Template: convert many days as a Slurm job array, then join them.
#
# Each array task converts one day (one line of the list, task N = N-th day)
# with scripts/convert-days --task; the same script submitted without --array
# joins the days with --join-only, reports the failed ones with their task
# numbers and writes the series only when every day is good.
#
#   n=$(scripts/convert-days --count pairs.txt)     # days in the list
#   jid=$(sbatch --parsable --array=1-"$n" scripts/convert-days.slurm)
#   sbatch --dependency=afterany:"$jid" scripts/convert-days.slurm
#
# Resubmit only the failed tasks the join reported, e.g. --array=3,7, then the
# join again. Settings below can also be given in the environment
# (sbatch --export=ALL,LIST=...,OUT=...). Adjust the #SBATCH lines to your site.
#
#SBATCH --job-name=convert-days
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:30:00
#SBATCH --output=convert-days-%A_%a.out
set -euo pipefail

LIST=${LIST:-pairs.txt}                    # NH and SH file name per line
COORD=${COORD:-QWAN.data.magdat.nc}        # magnetic coordinate file
OUT=${OUT:-vekoseries.nc}                  # joined series
WORK=${WORK:-${OUT%.nc}.days}              # working area on a shared file system
REPO=${REPO:-${SLURM_SUBMIT_DIR:-.}}       # source tree holding scripts/ and build/
CONVERTER=${CONVERTER:-$REPO/build/veko2quorl}

args=(-c "$COORD" -o "$OUT" -w "$WORK" --converter "$CONVERTER" "$LIST")
if [[ -n "${SLURM_ARRAY_TASK_ID:-}" ]]; then
  exec "$REPO/scripts/convert-days" --task "$SLURM_ARRAY_TASK_ID" "${args[@]}"
else
  exec "$REPO/scripts/convert-days" --join-only "${args[@]}"
fi
