// The converter's main program: start-up, the pair loop over the file list read
// from standard input, the time loop that writes every time of a pair (as
// PairRecords computes it) as a record of vekovol.nc, and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "pipeline/pair_records.hpp"  // fday, and the records this program writes
#include "fio/fio.hpp"

namespace pipeline {

/// Makes SIGINT and SIGTERM end the run like a stop: the handler only records the
/// signal; the run checks it before each pass and while it waits for input, closes
/// vekovol.nc with every completed record, says how many on standard error and
/// returns 128 + the signal number. Reads are not restarted after the signal, so a
/// run waiting on standard input ends too.
void install_interrupt_handlers();

/// The exit status of a run under --strict whose input was damaged.
inline constexpr int exit_damaged = 3;

/// What a run reads and writes, and how it reports besides its output.
struct RunOptions {
  bool prompt = false;   // standard input is a terminal: say what to type
  bool strict = false;   // damaged input ends the run with exit_damaged
  bool summary = false;  // standard error is a terminal: one line on the records written
  bool quiet = false;    // no header or record echoes on standard output
  std::string coord = "QWAN.data.magdat.nc";  // the magnetic coordinate file
  std::string output = "vekovol.nc";
  std::string report;               // where the JSON run report goes; empty for none
  std::vector<std::string> pairs;   // NH and SH names from the command line; empty: the list on standard input
  std::vector<std::string> command; // the command line as given, for the report
  int threads = 0;       // --threads N; 0 for the default (PairRecords::default_threads)
};

/// Runs the whole conversion on `io` (units 5 and 6) as `options` say (the pairs
/// given, else the list on unit 5; by default the coordinate file and vekovol.nc
/// in the working directory) and returns the exit status. With `options.report`,
/// the run report is written at the end, whatever ended the run; one that cannot
/// be written is said on standard error and fails a run that would end with 0.
/// Whatever ends the run, the output is closed first so
/// that it holds every record added; a record whose write failed is taken out of
/// it again. Standard output that could not be written makes a finished run fail.
/// What a stop or a failed statement writes to standard error goes to
/// `stderr_text` when given, else to file descriptor 2. Input damage that the
/// readers passed over gets one line there at the end, whatever ended the run;
/// under `options.strict` it makes a run that would end with 0 end with 3.
int veko2quorl(fio::Io& io, std::string* stderr_text = nullptr, const RunOptions& options = {});

}  // namespace pipeline
