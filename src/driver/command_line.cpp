// The converter's command line: it takes no arguments, but answers --help and
// --version without touching any file.
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "driver/veko2quorl.hpp"

#ifndef VEKO_VERSION
// Used when the build defines no version, so that --version has something to print.
#define VEKO_VERSION "unknown"
#endif

namespace veko {
namespace {

// One string joined at compile time and written as it stands, so its line breaks and column
// spacing are what the user sees. It has to be kept in step by hand with the options accepted
// below and the statuses the run returns.
constexpr std::string_view usage =
    "Usage: veko2quorl [--strict] < LIST\n"
    "       veko2quorl -h | --help | --version\n"
    "\n"
    "Converts pairs of VEKO hemisphere analysis files (NH and SH) into one netCDF\n"
    "time series, vekovol.nc, in the working directory.\n"
    "\n"
    "  --strict  end with status 3 when the input was damaged (see below), after\n"
    "            writing every record exactly as without it\n"
    "  --threads N  1: one thread reads and converts everything; 2 (the default\n"
    "            on two cores or more; more counts as 2): the NH and SH files of\n"
    "            a pair are parsed at the same time, and compressed input files\n"
    "            are decompressed ahead in threads of their own\n"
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
    "  standard error       stop codes, stop notices and failure reports; one line\n"
    "                       counting damaged input that was passed over (rows set\n"
    "                       to zero, entries and lines not read, NH records after\n"
    "                       the last SH time); on a terminal, a summary line\n"
    "Exit status:\n"
    "  0         every pair converted and every record written\n"
    "  1         the run stopped because something was wrong (the reason is on\n"
    "            standard output), or a record or standard output could not be\n"
    "            written, or another run is writing vekovol.nc here\n"
    "  2         an unknown command-line argument\n"
    "  3         with --strict: every record written, but the input was damaged\n"
    "  127       an input statement failed (a missing file, a file ending early,\n"
    "            a field that cannot be converted)\n"
    "  130, 143  interrupted by SIGINT or SIGTERM\n"
    "\n"
    "README.md at the top of the veko2quorl source tree describes the input, the\n"
    "output and every way a run can fail.\n";

// Repeats write until the whole text is out, because one call may take only part of it. On an
// error or a zero return the rest is dropped without a word, and the exit status chosen by the
// caller stands.
void put(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Returns the exit status, or -1 when the run should go on with what was set in options. The first
// wrong argument ends the loop with 2, even after --help, because help and version are answered
// only once the loop is through. File names are not accepted here: they count as unknown
// arguments.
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
    } else if (arg == "--threads" || arg.starts_with("--threads=")) {
      // Takes the text after the equals sign, which is character 9, or else the next argument,
      // stepping k over it so that it is not parsed as an option. A missing value becomes an empty
      // one.
      std::string_view n = arg.size() > 9 ? arg.substr(10) : k + 1 < argc ? std::string_view(argv[++k]) : "";
      int v = 0;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
      // The whole value must be used up: 4 passes, while 4x stops one character early, 0 is below
      // 1, and a number beyond the range of int sets r.ec.
      if (n.empty() || r.ec != std::errc() || r.ptr != n.data() + n.size() || v < 1) {
        put(2, "veko2quorl: --threads takes a whole number of 1 or more, not '" + std::string(n) + "'\n");
        put(2, usage);
        return 2;
      }
      // A value of 1 also turns off decompression ahead in veko2quorl(); without the option the
      // field keeps the value it came with.
      options.threads = v;
    } else {
      put(2, "veko2quorl: unknown argument '" + std::string(arg) + "'\n");
      put(2, usage);
      return 2;
    }
  }
  // The program name is counted in argc, so --help alone gives 2 and passes, while --help
  // --version gives 3 and ends with status 2.
  if ((help || version) && argc > 2) {
    put(2, "veko2quorl: " + std::string(argv[1]) + " takes no other argument\n");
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
  // Negative, because 0 already means that help or the version was printed.
  return -1;
}

}  // namespace veko
