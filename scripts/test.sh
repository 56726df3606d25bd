#!/usr/bin/env bash
# Installs what the project needs, builds it from scratch and runs every test:
# the Release build's tests, the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the whole-run tests of the threads with
# ThreadSanitizer, and a short run of each fuzz target from its seeds.
set -euo pipefail
me="scripts/test.sh"
usage() {
  cat <<USAGE
usage: $me

Builds from scratch and runs every test, in five stages:
  1. dependencies, every group (scripts/install-deps.sh run tools test;
     installs missing packages as root)
  2. Release build in build/ and all its tests (ctest), and the type check
     of the package veko (mypy)
  3. the same tests built with AddressSanitizer and UBSan, in build/sanitize/
  4. ThreadSanitizer: the converter and the whole-run tests of its threads
     (two hemispheres at once, compressed input, the golden output), in
     build/tsan/
  5. fuzz smoke: each fuzz target for FUZZ_SMOKE_SECONDS (30) from its seeds,
     built with clang in build/fuzz-smoke/

Compiler warnings are errors in every build. Every build tree is under build/,
which is removed first. Takes about 10 minutes on 2 idle cores. Exits non-zero
at the first stage that fails.

  -h, --help  show this help and do nothing else
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") ;;
  *) echo "$me: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
jobs="$(nproc)"
t0=$SECONDS
summary=()
stage() {  # stage NUMBER TITLE: prints the heading, and the time of the previous stage
  if [ -n "${stage_name:-}" ]; then summary+=("$stage_name: passed in $((SECONDS - stage_t0)) s"); fi
  stage_name="stage $1/5, $2"
  stage_t0=$SECONDS
  echo
  echo "== $stage_name"
}
trap 'rc=$?; [ $rc -eq 0 ] || echo "$me: FAILED in ${stage_name:-start-up} (exit $rc) after $((SECONDS - t0)) s" >&2' EXIT

stage 1 "dependencies"
scripts/install-deps.sh run tools test
for old in build-sanitize build-fuzz-smoke; do   # trees of earlier versions of this script
  if [ -d "$old" ]; then echo "removing $old/ (now kept under build/)"; rm -rf "$old"; fi
done

stage 2 "Release build and tests in build/"
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEKO_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# The package's types, with the settings in pyproject.toml.
(cd python && /usr/bin/python3 -m mypy --config-file ../pyproject.toml)

# Any sanitizer report ends the process, so it fails its test.
stage 3 "AddressSanitizer and UBSan build and tests in build/sanitize/"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKO_SANITIZE=ON -DVEKO_BENCH=OFF -DVEKO_WERROR=ON
cmake --build build/sanitize -j"$jobs"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# The threads that parse the two hemispheres and decompress input, under
# ThreadSanitizer: only the converter, its whole-run tests and the compressed-input
# tests are built.
stage 4 "ThreadSanitizer build and whole-run tests in build/tsan/"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKO_TSAN=ON -DVEKO_BENCH=OFF -DVEKO_WERROR=ON
cmake --build build/tsan -j"$jobs" --target veko2quorl mkvekoin mkmagdat pipeline_tests fio_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66" build/tsan/tests/pipeline_tests --gtest_filter='Threads.*:Compressed.*:Golden.*'
TSAN_OPTIONS="halt_on_error=1 exitcode=66" build/tsan/tests/fio_tests --gtest_filter='Compressed.*'

# Fuzz smoke: 30 s per target (longer runs: fuzz/run.sh build/fuzz-smoke SECONDS).
stage 5 "fuzz smoke in build/fuzz-smoke/"
smoke_seconds="${FUZZ_SMOKE_SECONDS:-30}"
targets=(fuzz_format fuzz_read fuzz_list fuzz_rdveko)
CC=clang CXX=clang++ cmake -S . -B build/fuzz-smoke -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKO_FUZZ=ON \
  -DVEKO_TESTS=OFF -DVEKO_BENCH=OFF -DVEKO_WERROR=ON
cmake --build build/fuzz-smoke -j"$jobs" --target "${targets[@]}"
fuzz/run.sh build/fuzz-smoke "$smoke_seconds" "${targets[@]}"

summary+=("$stage_name: passed in $((SECONDS - stage_t0)) s")
echo
echo "== all stages passed in $((SECONDS - t0)) s"
printf '   %s\n' "${summary[@]}"
