/*
 * Creates, opens and closes netCDF files and prints a fixed report block when a library call
 * fails. Failures in opening, creating or closing pass through handle_ncerr, which formats the
 * library's own error text; control then returns to the caller, who learns of the failure from a
 * zero id or a returned status. File takes over an id obtained from nc_open and gives it up before
 * closing, so that one id is not closed twice.
 */
#include "netcdf/netcdf_module.hpp"

#include <netcdf.h>

#include <array>
#include <string>

namespace netcdf_module {

namespace {

// The result is a view into `buf`, so the array must outlive every use of it.
template <std::size_t N>
std::string_view trimmed(const std::array<char, N>& buf) {
  return fio::trimmed(std::string_view(buf.data(), N));
}

}  // namespace

void report_named(fio::Io& io, int istat, std::string_view format, std::string_view name) {
  std::array<char, 80> buf;
  io.internal_write(buf, format, {name});
  handle_ncerr(io, istat, trimmed(buf));
}

void nc_open(fio::Io& io, int& ncid, std::string_view name, std::string_view status, std::string_view rdwr,
             std::string_view path) {
  // Cleared first so that every path that does not succeed, an unrecognized status included,
  // leaves the caller with 0.
  ncid = 0;
  const std::string file(fio::trimmed(name));
  const std::string target = path.empty() ? file : std::string(path);
  const std::string_view word = fio::trimmed(status);

  if (word == "NEW" || word == "REPLACE") {
    int id = 0;
    // The library's buffer for the file: at its default size of one disk block,
    // each record costs it some 80 seeks, 30 writes and 30 reads of blocks it
    // writes only in part. 64 KiB cuts that twelvefold; the bytes written to the
    // file are the same.
    std::size_t chunk = std::size_t{1} << 16;
    // No format flag is given, so the file is classic; NC_CLOBBER replaces an existing one.
    // `chunk` is passed by address because the library may write back the size it chose.
    const int istat = nc__create(target.c_str(), NC_CLOBBER, 0, &chunk, &id);
    if (istat == NC_NOERR) {
      ncid = id;
      io.write(fio::unit_stdout, "('Created netcdf file ',a,' ncid=',i8)", {std::string_view(file), ncid});
      return;
    }
    std::array<char, 120> buf;
    io.internal_write(buf, "('Error return from nf_create for netcdf ','file ',a,' status=',a)",
                        {std::string_view(file), status});
    handle_ncerr(io, istat, trimmed(buf));
    return;
  }

  if (word == "OLD") {
    const std::string_view access = fio::trimmed(rdwr);
    const bool read_only = access == "READ";
    // An unknown word is only reported: "RW", for example, prints both lines and then opens with
    // NC_WRITE.
    if (!read_only && access != "WRITE" && access != "APPEND") {
      io.write(fio::unit_stdout, "('>>> nc_open: unrecognized rdwr=',a)", {access});
      io.write(fio::unit_stdout, "('  Will open NF_WRITE (read/write).')", {});
    }
    int id = 0;
    const int istat = ::nc_open(target.c_str(), read_only ? NC_NOWRITE : NC_WRITE, &id);
    if (istat == NC_NOERR) ncid = id;
    // Written before the status is examined, so a failed read-only open also prints this line,
    // with ncid 0.
    if (read_only) io.list_write(fio::unit_stdout, {"nf_open istat=", istat, ncid});
    if (istat != NC_NOERR) {
      std::array<char, 120> buf;
      io.internal_write(buf, "('Error return from nf_open for netcdf ','file ',a,' status=',a)",
                          {std::string_view(file), status});
      handle_ncerr(io, istat, trimmed(buf));
      ncid = 0;
    }
    return;
  }

  io.write(fio::unit_stdout, "(/,'>>> nc_open: unrecognized status = ',a)", {status});
}

int nc_close(fio::Io& io, int ncid) {
  const int istat = ::nc_close(ncid);
  if (istat != NC_NOERR) handle_ncerr(io, istat, "Error return from nf_close");
  return istat;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very file it should keep.
  if (this != &other) {
    close_quietly();
    ncid_ = std::exchange(other.ncid_, 0);
  }
  return *this;
}

int File::close(fio::Io& io) {
  if (!is_open()) return NC_NOERR;
  // The exchange is evaluated before the call, so the destructor later finds 0 and does nothing.
  return nc_close(io, std::exchange(ncid_, 0));
}

void File::close_quietly() noexcept {
  if (is_open()) ::nc_close(std::exchange(ncid_, 0));
}

void handle_ncerr(fio::Io& io, int istat, std::string_view msg) {
  // The leading slash gives a blank line before the dashes and the closing format one after them:
  // 2 + 4 + 2 = 8 lines.
  io.write(fio::unit_stdout, "(/72('-'))", {});
  io.write(fio::unit_stdout, "('>>> Error from netcdf library:')", {});
  io.write(fio::unit_stdout, "(a)", {fio::trimmed(msg)});
  io.write(fio::unit_stdout, "('istat=',i5)", {istat});
  // The library's text always fills one 80-column line, cut or blank-padded.
  const fio::Chars<80> text = fio::chars<80>(nc_strerror(istat));
  io.write(fio::unit_stdout, "(a)", {text});
  io.write(fio::unit_stdout, "(72('-')/)", {});
}

}  // namespace netcdf_module
