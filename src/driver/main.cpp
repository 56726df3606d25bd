// veko2quorl: converts VEKO hemisphere analysis file pairs, listed on standard
// input, into the netCDF time series vekovol.nc.
#include <unistd.h>

#include <csignal>

#include "driver/veko2quorl.hpp"

int main(int argc, char** argv) {
  // Any argument: usage or version, and no file is touched.
  if (argc > 1) return veko::command_line(argc, argv);
  // A closed standard output must not kill the run: the conversion finishes and
  // the run reports it at the end.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit: the write past it fails with EFBIG, and the run ends
  // with the output set back to its complete records instead of being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  veko::install_interrupt_handlers();
  fio::Io io;
  return veko::veko2quorl(io, nullptr, isatty(0) == 1);
}
