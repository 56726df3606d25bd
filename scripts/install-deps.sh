#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; quick when all are present.
set -euo pipefail
me="scripts/install-deps.sh"
usage() {
  cat <<USAGE
usage: $me [--check]

Checks that the Debian packages the project builds, tests and runs its tools
with are installed, and installs the missing ones with apt-get.

  --check     only report: list what is missing and the apt-get line that
              would install it; install nothing (exit 0 all present, 1 missing)
  -h, --help  show this help and do nothing else

As root, missing packages are installed (apt-get install, after apt-get update
if the first attempt fails). As another user, the exact apt-get install line
and a plain list of the missing packages are printed and the script exits 1.
USAGE
}
check=0
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --check) check=1 ;;
  "") ;;
  *) echo "$me: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "$me: too many arguments (see --help)" >&2; exit 2; }

pkgs=(
  build-essential cmake pkg-config libnetcdf-dev netcdf-bin libgtest-dev libbenchmark-dev  # build and tests
  clang libclang-rt-14-dev                                                                  # sanitizers, fuzzing
  time                                                                                      # benchmark
  python3-netcdf4 python3-matplotlib python3-xarray nco parallel                           # user tools
  slurmctld slurmd slurm-client munge                                                      # Slurm cluster test
  ffmpeg python3-pil                                                                        # vekoplot movies
)
if ! command -v dpkg-query >/dev/null; then
  echo "$me: dpkg-query not found: this script knows Debian and Ubuntu only; install by hand: ${pkgs[*]}" >&2
  exit 1
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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
