// veko2quorl: converts VEKO hemisphere analysis file pairs, given as arguments or
// listed on standard input, into one netCDF time series (vekovol.nc by default).
#include <unistd.h>

#include <csignal>

#include "cli/command_line.hpp"

int main(int argc, char** argv) {
  pipeline::RunOptions options;
  // Usage, version or a wrong argument: no file is touched.
  if (const int status = cli::command_line(argc, argv, options); status >= 0) return status;
  options.prompt = isatty(0) == 1;
  options.summary = isatty(2) == 1;
  // A closed standard output must not kill the run: the conversion finishes and
  // the run reports it at the end.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit: the write past it fails with EFBIG, and the run ends
  // with the output set back to its complete records instead of being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  pipeline::install_interrupt_handlers();
  fio::Io io;
  return pipeline::veko2quorl(io, nullptr, options);
}
