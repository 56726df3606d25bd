// The converter's command line: it takes no arguments, but answers --help and
// --version without touching any file.
#include <unistd.h>

#include <string>
#include <string_view>

#include "driver/veko2quorl.hpp"

#ifndef VEKO_VERSION
#define VEKO_VERSION "unknown"
#endif

namespace veko {
namespace {

constexpr std::string_view usage =
    "Usage: veko2quorl < LIST\n"
    "       veko2quorl --help | --version\n"
    "\n"
    "Converts pairs of VEKO hemisphere analysis files (NH and SH) into one netCDF\n"
    "time series, vekovol.nc, in the working directory. Takes no arguments.\n"
    "\n"
    "Reads:\n"
    "  standard input       the number of file pairs, then for each pair the NH and\n"
    "                       the SH file name, each value on a line of its own;\n"
    "                       quote names that hold a slash, blank or comma:\n"
    "                         1\n"
    "                         'data/nh.dat'\n"
    "                         'data/sh.dat'\n"
    "  QWAN.data.magdat.nc  magnetic coordinates of the geographic grid, in the\n"
    "                       working directory\n"
    "Writes:\n"
    "  vekovol.nc           in the working directory, replacing an earlier one\n"
    "                       once its first record is written; locked while the\n"
    "                       run writes it\n"
    "  standard output      progress, echoes of what was read, diagnostics\n"
    "  standard error       stop codes, stop notices and failure reports\n"
    "Exit status:\n"
    "  0         every pair converted and every record written\n"
    "  1         the run stopped because something was wrong (the reason is on\n"
    "            standard output), or a record or standard output could not be\n"
    "            written, or another run is writing vekovol.nc here\n"
    "  2         a command-line argument other than --help or --version\n"
    "  127       an input statement failed (a missing file, a file ending early,\n"
    "            a field that cannot be converted)\n"
    "  130, 143  interrupted by SIGINT or SIGTERM\n"
    "\n"
    "README.md at the top of the veko2quorl source tree describes the input, the\n"
    "output and every way a run can fail.\n";

void put(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int command_line(int argc, char** argv) {
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (arg == "--help") {
    put(1, usage);
    return 0;
  }
  if (arg == "--version") {
    put(1, std::string("veko2quorl ") + VEKO_VERSION + "\n");
    return 0;
  }
  put(2, usage);
  return 2;
}

}  // namespace veko
