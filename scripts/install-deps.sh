#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; quick when all are present.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config libnetcdf-dev netcdf-bin libgtest-dev libbenchmark-dev  # build and tests
  clang libclang-rt-14-dev                                                                  # sanitizers, fuzzing
  time                                                                                      # benchmark
  python3-netcdf4 python3-matplotlib python3-xarray nco parallel                           # user tools
  slurmctld slurmd slurm-client munge                                                      # Slurm cluster test
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
