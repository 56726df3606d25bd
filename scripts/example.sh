#!/usr/bin/env bash
# Builds the converter and runs it on a built-in example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p example
cd example
echo 0 | ../build/veko2quorl
