// The converter's main program: start-up, the pair loop over the file list read
// from standard input, the time loop with its NH/SH time test, the conversion of
// every time into a record of vekovol.nc, and the end of the run.
#pragma once

#include <string>

#include "input/fio.hpp"

namespace veko {

/// Fractional day of year of a date and time: January 1 at 00:00 is 1.0. Every
/// year divisible by 4 is a leap year. The arguments are not validated.
double fday(int iyear, int imo, int ida, int ihr, int imin);

/// Runs the whole conversion on `io` (units 5 and 6) in the working directory and
/// returns the exit status. Whatever ends the run, vekovol.nc is closed first so
/// that it holds every record added. What a stop or a failed statement writes to
/// standard error goes to `stderr_text` when given, else to file descriptor 2.
int veko2quorl(fio::Io& io, std::string* stderr_text = nullptr);

}  // namespace veko
