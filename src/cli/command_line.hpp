// The converter's command line.
#pragma once

#include "pipeline/veko2quorl.hpp"

namespace cli {

/// The command line: options and pair names set `options` and return -1: the run
/// goes on. -h or --help writes the usage to standard output, --version the
/// version; both return 0. A wrong argument is named on standard error before the
/// usage, and 2 is returned; when --report was given before it, the report says so.
/// Nothing else is read, created or opened.
int command_line(int argc, char** argv, pipeline::RunOptions& options);

}  // namespace cli
