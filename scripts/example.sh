#!/usr/bin/env bash
# Builds the converter, makes an example day of NH/SH input and the magnetic
# coordinate file, converts them and shows the result. Work goes to ./example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p example
cd example
../build/mkmagdat --out QWAN.data.magdat.nc
../build/mkvekoin --nh vekonh.dat --sh vekosh.dat --times 288 --start 2001-07-14T00:00 --cadence 5
ls -l vekonh.dat vekosh.dat
printf "1\n'vekonh.dat'\n'vekosh.dat'\n" | ../build/veko2quorl > veko2quorl.log
echo "converted: $(grep -c ' ntime iyear' veko2quorl.log) records read (log in example/veko2quorl.log)"
ncdump -h vekovol.nc
ncdump -v ftime,cuspnlon,cuspslon vekovol.nc > vekovol.cdl
awk '/^data:/ { d = 1 } d && n++ < 8' vekovol.cdl | cut -c1-100
../tools/vekoplot vekovol.nc --series --year 2001 -o vekoplot.png
echo "picture: example/vekoplot.png"
