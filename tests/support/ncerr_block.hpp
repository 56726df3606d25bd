// The report block that handle_ncerr must write for a status and message, built
// independently of the code under test (the library's own text for the status).
#pragma once

#include <netcdf.h>

#include <cstdio>
#include <string>

namespace testsupport {

inline std::string ncerr_block(int istat, const std::string& msg) {
  const std::string hyphens(72, '-');
  std::string text = nc_strerror(istat);
  text.resize(80, ' ');
  char status[16];
  std::snprintf(status, sizeof status, "istat=%5d", istat);
  return "\n" + hyphens + "\n>>> Error from netcdf library:\n" + msg + "\n" + status + "\n" + text + "\n" + hyphens +
         "\n\n";
}

}  // namespace testsupport
