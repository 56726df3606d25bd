#!/usr/bin/env bash
# Installs the Debian packages of the groups asked for (all by default); quick when all are present.
set -euo pipefail
me="scripts/install-deps.sh"
usage() {
  cat <<USAGE
usage: $me [--check] [GROUP|PACKAGE ...]

Checks that the Debian packages of the groups given are installed, and
installs the missing ones with apt-get. Without a group, all three:

  run    build and convert: compiler, CMake, netCDF library and ncdump,
         ISA-L and zstd for compressed input files
  tools  the user tools: pictures and movies (vekoplot), the CF copy
         (vekocf), many days at once (convert-days), xarray with dask,
         NCO, GNU parallel, ffmpeg, dos2unix, pybind11 and setuptools
         for the Python package, help2man and argparse-manpage for the
         man pages
  test   the tests: GoogleTest, Google Benchmark, clang for the sanitizer
         and fuzz builds, Slurm and munge for the cluster test, build,
         venv and man for the packaging tests, pytest for the Python tests

A PACKAGE named instead of a group must belong to one of them (for example
scripts/example.sh asks for: run python3-netcdf4 python3-matplotlib pybind11-dev
python3-pybind11).

  --check     only report: list what is missing and the apt-get line that
              would install it; install nothing (exit 0 all present, 1 missing)
  -h, --help  show this help and do nothing else

As root, missing packages are installed (apt-get install, after apt-get update
if the first attempt fails). As another user, the exact apt-get install line
and a plain list of the missing packages are printed and the script exits 1;
packages of groups not asked for are not looked at.
USAGE
}

run=(
  build-essential cmake pkg-config libnetcdf-dev netcdf-bin
  libisal-dev libzstd-dev zstd                       # compressed input files
)
tools=(
  python3-netcdf4 python3-matplotlib                 # vekoplot pictures, vekocf
  python3-xarray python3-dask python3-distributed    # CF copies, open_mfdataset
  ffmpeg python3-pil                                 # vekoplot movies (.mp4, .gif)
  nco parallel                                       # convert-days
  dos2unix                                           # CR-LF input files
  pybind11-dev python3-pybind11                      # the Python package
  python3-setuptools python3-wheel                   # pip install of the package
  help2man python3-argparse-manpage                  # man pages
)
test=(
  libgtest-dev libbenchmark-dev time                 # tests, benchmark
  clang libclang-rt-14-dev                           # sanitizers, fuzzing
  slurmctld slurmd slurm-client munge                # Slurm cluster test
  python3-build python3-venv man-db                  # packaging: wheel, venv, man pages
  python3-mypy                                       # type check of the package veko
  python3-pytest python3-pytest-xdist                # the Python tests
)

check=0
pkgs=()
add() { local p; for p in "$@"; do [[ " ${pkgs[*]-} " == *" $p "* ]] || pkgs+=("$p"); done; }
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --check) check=1 ;;
    run) add "${run[@]}" ;;
    tools) add "${tools[@]}" ;;
    test) add "${test[@]}" ;;
    -*) echo "$me: unknown option '$arg' (see --help)" >&2; exit 2 ;;
    *)
      if [[ " ${run[*]} ${tools[*]} ${test[*]} " == *" $arg "* ]]; then
        add "$arg"
      else
        echo "$me: '$arg' is neither a group (run, tools, test) nor a package of one (see --help)" >&2
        exit 2
      fi ;;
  esac
done
[ ${#pkgs[@]} -gt 0 ] || add "${run[@]}" "${tools[@]}" "${test[@]}"

if ! command -v dpkg-query >/dev/null; then
  echo "$me: dpkg-query not found: this script knows Debian and Ubuntu only; install by hand: ${pkgs[*]}" >&2
  exit 1
fi
# One dpkg-query for all: the names of those installed.
# (It exits 1 when one of them is unknown to it.)
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true; } |
  awk '/ install ok installed$/ { sub(/:.*/, "", $1); printf "%s ", $1 }')"
missing=()
for p in "${pkgs[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "dependencies: all ${#pkgs[@]} packages are installed"
  exit 0
fi
line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$check" = 1 ] || [ "$(id -u)" != 0 ]; then
  echo "missing packages (${#missing[@]} of ${#pkgs[@]}):"
  printf '  %s\n' "${missing[@]}"
  echo "to install them, run as root:"
  echo "  $line"
  if [ "$check" = 1 ]; then
    echo "$me: ${#missing[@]} packages are missing (--check: nothing installed)." >&2
  else
    echo "$me: ${#missing[@]} packages are missing and only root can install them: run the apt-get line above as root (for example with sudo), then run this script again." >&2
  fi
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
