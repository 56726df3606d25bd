// A thin layer over the netCDF C library: opening and creating files by status and
// access words, closing them, and reporting a failed library call in a fixed block on
// standard output. Nothing here ends the run; each operation reports and returns, and
// the caller decides what follows.
//
// `nc_open` and `nc_close` share their names with library functions, so they live in
// this namespace and are always called through it; the library's own are called as
// ::nc_open / ::nc_close.
#pragma once

#include <string_view>
#include <utility>

#include "fio/fio.hpp"

namespace netcdf_module {

/// Opens or creates `name` (trailing blanks removed). `status` is "NEW" or "REPLACE"
/// (create, classic format, overwriting) or "OLD" (open); `rdwr` is "WRITE", "APPEND"
/// or "READ" for an "OLD" file. Words match exactly, trailing blanks ignored.
/// `ncid` is the new file id, or 0 after any failure (reported on unit 6). When
/// `path` is given, that file is created or opened, and the reports still name `name`.
void nc_open(fio::Io& io, int& ncid, std::string_view name, std::string_view status, std::string_view rdwr,
             std::string_view path = {});

/// Closes the file; a failure is reported. Returns the library status.
int nc_close(fio::Io& io, int ncid);

/// Owns an open file id and closes it once: by close(), through nc_close, or
/// without a report when the owner goes while the file is still open.
class File {
 public:
  File() = default;
  /// Takes `ncid` as nc_open left it: 0 (or less) is no file.
  explicit File(int ncid) : ncid_(ncid) {}
  File(File&& other) noexcept : ncid_(std::exchange(other.ncid_, 0)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close_quietly(); }

  int id() const { return ncid_; }
  bool is_open() const { return ncid_ > 0; }
  /// Closes the file through nc_close (a failure reported on unit 6) and returns the
  /// library status; the owner holds no file afterwards, even when nc_close throws.
  /// Returns NC_NOERR (0) when there is no file.
  int close(fio::Io& io);

 private:
  void close_quietly() noexcept;
  int ncid_ = 0;
};

/// Writes the eight-line report block of a failed library call to unit 6.
void handle_ncerr(fio::Io& io, int istat, std::string_view msg);

/// handle_ncerr with the message made by `format` (one `a` item: `name`) in an
/// 80-character buffer, trailing blanks removed.
void report_named(fio::Io& io, int istat, std::string_view format, std::string_view name);

}  // namespace netcdf_module
