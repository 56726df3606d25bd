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
    "Usage: veko2quorl [--strict] < LIST\n"
    "       veko2quorl -h | --help | --version\n"
    "\n"
    "Converts pairs of VEKO hemisphere analysis files (NH and SH) into one netCDF\n"
    "time series, vekovol.nc, in the working directory.\n"
    "\n"
    "  --strict  end with status 3 when the input was damaged (see below) or the\n"
    "            list held ignored text, after writing every record exactly as\n"
    "            without it\n"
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
    "                       once its first record is written (through a symbolic\n"
    "                       link: the file it points to); a file there that you\n"
    "                       cannot write is refused; locked while the run writes\n"
    "                       it (vekovol.nc.lock)\n"
    "  standard output      progress, echoes of what was read, diagnostics\n"
    "  standard error       stop codes, stop notices and failure reports; one line\n"
    "                       counting damaged input that was passed over (rows set\n"
    "                       to zero, entries and lines not read, NH records after\n"
    "                       the last SH time); one line on text of the list\n"
    "                       that was ignored (a second name on a line); on a\n"
    "                       terminal, a summary line\n"
    "Exit status:\n"
    "  0         every pair converted and every record written\n"
    "  1         the run stopped because something was wrong (the reason is on\n"
    "            standard output), or a record or standard output could not be\n"
    "            written, or another run is writing vekovol.nc here\n"
    "  2         an unknown command-line argument\n"
    "  3         with --strict: every record written, but the input was damaged\n"
    "            or the list held ignored text\n"
    "  127       an input statement failed (a missing file, a file ending early,\n"
    "            a field that cannot be converted)\n"
    "  130, 143  interrupted by SIGINT or SIGTERM\n"
    "\n"
    "README.md (at the top of the source tree; installed in share/doc/veko2quorl/)\n"
    "describes the input, the output and every way a run can fail.\n";

void put(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int command_line(int argc, char** argv, RunOptions& options) {
  bool help = false, version = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else {
      put(2, "veko2quorl: unknown argument '" + std::string(arg) + "'\n");
      put(2, usage);
      return 2;
    }
  }
  if ((help || version) && argc > 2) {
    // Name the option that stands alone, then the first argument beside it.
    int alone = 1;
    while (alone < argc && std::string_view(argv[alone]) != "-h" && std::string_view(argv[alone]) != "--help" &&
           std::string_view(argv[alone]) != "--version")
      ++alone;
    const int other = alone == 1 ? 2 : 1;
    put(2, "veko2quorl: " + std::string(argv[alone]) + " takes no other argument: '" + argv[other] + "'\n");
    put(2, usage);
    return 2;
  }
  if (help) {
    put(1, usage);
    return 0;
  }
  if (version) {
    put(1, std::string("veko2quorl ") + VEKO_VERSION + "\n");
    return 0;
  }
  return -1;
}

}  // namespace veko
