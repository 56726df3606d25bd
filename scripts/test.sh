#!/usr/bin/env bash
# Installs what the project needs, builds it from scratch and runs every test:
# the Release build's tests, the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
scripts/install-deps.sh

rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Any sanitizer report ends the process, so it fails its test.
rm -rf build-sanitize
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKO_SANITIZE=ON -DVEKO_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# Fuzz smoke: 30 s per target (longer runs: fuzz/run.sh build-fuzz-smoke SECONDS).
smoke_seconds="${FUZZ_SMOKE_SECONDS:-30}"
targets=(fuzz_format fuzz_read fuzz_list fuzz_rdveko)
rm -rf build-fuzz-smoke
CC=clang CXX=clang++ cmake -S . -B build-fuzz-smoke -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKO_FUZZ=ON \
  -DVEKO_TESTS=OFF -DVEKO_BENCH=OFF
cmake --build build-fuzz-smoke -j"$jobs" --target "${targets[@]}"
fuzz/run.sh build-fuzz-smoke "$smoke_seconds" "${targets[@]}"
