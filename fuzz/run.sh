#!/usr/bin/env bash
# Runs the fuzz targets one after the other, each for SECONDS, starting from the
# committed seeds (which are never modified: new inputs go to a working corpus in
# the build directory). Prints each target's executions and coverage; exits
# non-zero on the first target that finds a crash, a sanitizer report, a leak or
# a hang (an input taking more than 10 s), whose input is kept as an artifact.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]   (default: all four targets)
# BUILD_DIR is configured with CXX=clang++ -DVEKO_FUZZ=ON and the targets built.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_format fuzz_read fuzz_list fuzz_rdveko)

for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  log="$work/last.log"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" "$here/corpus/$t" >"$log" 2>&1; then
    echo "$t: FAILED, see $log and $work/artifacts/"
    grep -E "ERROR|runtime error|invariant broken|Test unit written" "$log" | head -20 || true
    exit 1
  fi
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
  execs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')"
  echo "$t: ${seconds}s, $execs executions, ${done_line#*DONE   }"
  passed=$((${passed:-0} + 1))
done
echo "fuzz: ${passed:-0} of ${#targets[@]} targets ran clean"
