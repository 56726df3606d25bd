#!/usr/bin/env bash
# Builds the converter, makes an example day of NH/SH input and the magnetic
# coordinate file, converts them and shows the result. Work goes to ./example.
set -euo pipefail
me="scripts/example.sh"
usage() {
  cat <<USAGE
usage: $me

Runs the converter on a built-in example, from the top of the source tree:
  1. checks the Debian packages it needs: the group run and the Python
     packages of the picture (scripts/install-deps.sh; installs them as root)
  2. configures and builds the converter, the generators and the Python engine
     (which vekoplot uses) in build/example/
     (Release, without the tests), showing progress
  3. writes the coordinate file and a day of example input (288 times every
     5 minutes from 2001-07-14 00:00, about 190 MB per hemisphere) to example/
  4. converts the day into example/vekovol.nc (log in example/veko2quorl.log)
  5. lists the output's header and first values (ncdump)
  6. draws the first record and the day's series into example/vekoplot.png

Took 17 s with the build done and 2.5 minutes on a fresh tree, on 2 cores
shared with other builds (load average 7 to 8). Everything it writes goes to
build/example/ and example/.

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
step() { echo; echo "== [$1/6] $2"; }

step 1 "dependencies (building, converting and drawing)"
# Only what the example uses: the tests' and the other tools' packages are not needed.
# vekoplot takes its variables and grids from the Python engine, built with pybind11.
scripts/install-deps.sh run python3-netcdf4 python3-matplotlib pybind11-dev python3-pybind11

# A tree of its own without the tests, so that GoogleTest is not needed and a
# developer's build/ keeps its settings.
step 2 "building the converter, the generators and the Python engine in build/example/ (Release, $jobs jobs)"
cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DVEKO_TESTS=OFF -DVEKO_BENCH=OFF >/dev/null
# cmake's progress lines ("[ 42%] Building CXX object ...") and any error.
if ! cmake --build build/example -j"$jobs" --target veko2quorl mkvekoin mkmagdat veko_engine 2>&1 |
    { grep --line-buffered -E '^\[ *[0-9]+%\]|[Ee]rror' || true; }; then
  echo "$me: the build failed; see: cmake --build build/example" >&2
  exit 1
fi

step 3 "example input in example/: coordinate file and 288 times every 5 minutes"
mkdir -p example
cd example
../build/example/mkmagdat --out QWAN.data.magdat.nc
../build/example/mkvekoin --nh vekonh.dat --sh vekosh.dat --times 288 --start 2001-07-14T00:00 --cadence 5
ls -l vekonh.dat vekosh.dat

step 4 "converting (veko2quorl, log in example/veko2quorl.log)"
printf "1\n'vekonh.dat'\n'vekosh.dat'\n" | ../build/example/veko2quorl > veko2quorl.log
heads="$(grep -c ' ntime iyear' veko2quorl.log || true)"
written="$(ncdump -h vekovol.nc | sed -n 's/.*UNLIMITED ; \/\/ (\([0-9]*\) currently).*/\1/p')"
echo "converted: $written records written to example/vekovol.nc ($((heads / 2)) NH and $((heads / 2)) SH records read)"

step 5 "the output file (ncdump)"
ncdump -h vekovol.nc
ncdump -v ftime,cuspnlon,cuspslon vekovol.nc > vekovol.cdl
awk '/^data:/ { d = 1 } d && n++ < 8' vekovol.cdl | cut -c1-100

step 6 "drawing the first record and the day's series (tools/vekoplot)"
VEKO_BUILD_DIR=../build/example ../tools/vekoplot vekovol.nc --series --year-from vekonh.dat -o vekoplot.png
echo "picture: example/vekoplot.png"
