// The converter's command line: options, the pairs, --help and --version; a
// mistake in it touches no file but a report asked for before it.
#include "cli/command_line.hpp"

#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "pipeline/run_report.hpp"

#ifndef VEKO_VERSION
// A build that sets no version still answers --version, with the word unknown in its place.
#define VEKO_VERSION "unknown"
#endif

namespace cli {

using namespace pipeline;
namespace {

// Adjacent literals join into one string at compile time, and put writes it unchanged: to standard
// output for help, to standard error after a mistake. The options and statuses it promises are
// coded elsewhere, so a change to the parser below has to be carried over here by hand.
constexpr std::string_view usage =
    "Usage: veko2quorl [-c FILE] [-o FILE] [--report FILE] [-q] [--strict] [NH SH ...]\n"
    "       veko2quorl [options] < LIST\n"
    "       veko2quorl -h | --help | --version\n"
    "\n"
    "Converts pairs of VEKO hemisphere analysis files (NH and SH) into one netCDF\n"
    "time series, vekovol.nc in the working directory unless -o names another.\n"
    "\n"
    "  -c, --coord FILE   the magnetic coordinate file (default QWAN.data.magdat.nc\n"
    "                     in the working directory)\n"
    "  -o, --output FILE  the output (default vekovol.nc in the working directory)\n"
    "  --report FILE      at the end of the run, however it ended, write a JSON\n"
    "                     report of the inputs, the records written, the damage and\n"
    "                     how the run ended (docs/report.schema.json); FILE is\n"
    "                     replaced whole; '-' is refused: standard output is the log\n"
    "  -q, --quiet        no header or record echoes on standard output; messages,\n"
    "                     failure reports and the damage line stay\n"
    "  --strict           end with status 3 when the input was damaged (see below)\n"
    "                     or the list held ignored text, after writing every\n"
    "                     record exactly as without it\n"
    "  --threads N        1: one thread reads and converts everything; 2 (the\n"
    "                     default on two cores or more; more counts as 2): the NH\n"
    "                     and SH files of a pair are parsed at the same time, and\n"
    "                     compressed input files are decompressed ahead in threads\n"
    "                     of their own\n"
    "  NH SH ...          the file pairs, in order; without them the list is read\n"
    "                     from standard input\n"
    "\n"
    "Reads:\n"
    "  standard input       without pairs on the command line: the number of file\n"
    "                       pairs, then for each pair the NH and the SH file name,\n"
    "                       each value on a line of its own (at most 120 characters);\n"
    "                       quote names that hold a slash, blank or comma:\n"
    "                         1\n"
    "                         'data/nh.dat'\n"
    "                         'data/sh.dat'\n"
    "  QWAN.data.magdat.nc  magnetic coordinates of the geographic grid (-c)\n"
    "Writes:\n"
    "  vekovol.nc           the output (-o), replacing an earlier one once its first\n"
    "                       record is written (through a symbolic link: the file\n"
    "                       it points to); a file there that you cannot write is\n"
    "                       refused; locked while the run writes it (OUTPUT.lock)\n"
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
    "            standard output), or a record, standard output or the report\n"
    "            could not be written, or another run is writing the output\n"
    "  2         a wrong command-line argument\n"
    "  3         with --strict: every record written, but the input was damaged\n"
    "            or the list held ignored text\n"
    "  127       an input statement failed (a missing file, a file ending early,\n"
    "            a field that cannot be converted)\n"
    "  130, 143  interrupted by SIGINT or SIGTERM\n"
    "\n"
    "README.md (at the top of the source tree; installed in share/doc/veko2quorl/)\n"
    "describes the input, the output and every way a run can fail.\n";

// Writes straight to the descriptor, with no stdio buffer to flush. write may take only part of
// the text, so each turn drops the bytes taken: after 4096 of 5000, the last 904 are left. An
// error or a zero return ends the loop quietly, which keeps it from spinning; the caller is not
// told.
void put(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}


// Ends the command line with status 2: names what is wrong, then the usage; a
// report asked for before the mistake says so too.
int wrong(const std::string& what, const RunOptions& options) {
  const std::string text = "veko2quorl: " + what + "\n";
  put(2, text);
  put(2, usage);
  // The name is filled in as the arguments are read, so a mistake standing before --report finds
  // it empty and leaves no report.
  if (!options.report.empty()) {
    RunEndFacts end;
    end.status = 2;
    end.kind = "usage";
    end.message = text.substr(0, text.size() - 1);
    std::string error;
    // A report that fails to be written adds a line on standard error, but the status stays 2,
    // that of the mistake itself.
    if (!write_whole(options.report, RunReport(options.command).json(nullptr, end), error))
      put(2, "veko2quorl: the report could not be written: " + error + "\n");
  }
  return 2;
}

}  // namespace

// Reads the arguments once, left to right, and stops at the first wrong one. Help and version are
// only noted on the way and answered after the loop, so a mistake anywhere on the line outranks
// them. Checks that need the whole line come last. When 2 is returned, options may already be
// partly filled.
int command_line(int argc, char** argv, RunOptions& options) {
  // Kept before any parsing, program name included, because wrong passes the command on to the
  // report.
  options.command.assign(argv, argv + argc);
  // Options that take a file name, by their short and long forms.
  const struct {
    // The member pointer lets one loop serve all the rows. The empty short form of --report
    // matches nothing, since an empty argument has already gone to the pair names.
    std::string_view short_form, long_form;
    std::string RunOptions::*value;
  } valued[] = {
      {"-c", "--coord", &RunOptions::coord},
      {"-o", "--output", &RunOptions::output},
      {"", "--report", &RunOptions::report},
  };
  bool help = false, version = false, names_only = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // The test for an empty argument has to come before arg[0] is looked at. A lone dash counts as
    // a name, and so does whatever follows --, which lets a name start with a dash.
    if (names_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.pairs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      names_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      help = true;
      continue;
    }
    if (arg == "--threads" || arg.starts_with("--threads=")) {
      // --threads has 9 characters, so the value after an equals sign starts at 10. Otherwise ++k
      // consumes the next argument, and the loop does not read it again. With nothing after either
      // form the value is empty and is refused below.
      const std::string_view n = arg.size() > 9 ? arg.substr(10) : k + 1 < argc ? std::string_view(argv[++k]) : "";
      int v = 0;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
      // from_chars stops at the first character that does not fit, so 2x gives v = 2 with r.ptr
      // short of the end and is refused. A number too large for int shows in r.ec; 0 and -1 fail
      // the last test.
      if (n.empty() || r.ec != std::errc() || r.ptr != n.data() + n.size() || v < 1)
        return wrong("--threads takes a whole number of 1 or more, not '" + std::string(n) + "'", options);
      options.threads = v;
      continue;
    }
    if (arg == "--version") {
      version = true;
      continue;
    }
    if (arg == "--strict") {
      options.strict = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    bool known = false;
    // Short forms take their value only as a separate argument: -oFILE matches no row, leaves
    // known false and is reported as unknown.
    for (const auto& o : valued) {
      std::string_view value;
      bool has_value = false;
      if (arg == o.short_form || arg == o.long_form) {
        if (k + 1 < argc) {
          // The next argument is the value whatever it looks like: -o -q names an output called
          // -q.
          value = argv[++k];
          has_value = true;
        }
      } else if (arg.starts_with(o.long_form) && arg.size() > o.long_form.size() && arg[o.long_form.size()] == '=') {
        // In --output=a.nc the option has 8 characters, the equals sign is at index 8 and the
        // value starts at 9. Testing for that sign keeps --outputs from passing as --output.
        value = arg.substr(o.long_form.size() + 1);
        has_value = true;
      } else {
        continue;
      }
      known = true;
      if (!has_value || value.empty()) return wrong(std::string(o.long_form) + " wants a file name", options);
      // Refused before the member is set, so wrong does not write a report to a file called '-';
      // one named by an earlier --report still gets it.
      if (o.value == &RunOptions::report && value == "-")
        return wrong("--report wants a file name; '-' is not one: standard output is the run's log", options);
      // An option given twice keeps its last value.
      options.*o.value = std::string(value);
      break;
    }
    if (!known) return wrong("unknown argument '" + std::string(arg) + "'", options);
  }
  // argc counts the program name, so above 2 something stands beside the option.
  if ((help || version) && argc > 2) {
    // Name the option that stands alone, then the first argument beside it.
    int alone = 1;
    while (alone < argc && std::string_view(argv[alone]) != "-h" && std::string_view(argv[alone]) != "--help" &&
           std::string_view(argv[alone]) != "--version")
      ++alone;
    // For -q --help, alone is 2 and other is 1, so the message names --help and then -q.
    const int other = alone == 1 ? 2 : 1;
    return wrong(std::string(argv[alone]) + " takes no other argument: '" + argv[other] + "'", options);
  }
  if (help) {
    put(1, usage);
    return 0;
  }
  if (version) {
    put(1, std::string("veko2quorl ") + VEKO_VERSION + "\n");
    return 0;
  }
  // No names at all passes too, and leaves the pairs to standard input; 3 names are refused.
  if (options.pairs.size() % 2 != 0)
    return wrong("NH and SH names come in pairs: " + std::to_string(options.pairs.size()) +
                     (options.pairs.size() == 1 ? " name" : " names") + " given",
                 options);
  if (!options.report.empty()) {
    std::string error;
    if (!can_write_beside(options.report, error)) {
      // Cleared first, or wrong would try the same file again and add a second complaint.
      options.report.clear();
      return wrong("the report cannot be written: " + error, options);
    }
  }
  // Below zero, so that main can tell it from an exit status and go on with the run.
  return -1;
}

}  // namespace cli
