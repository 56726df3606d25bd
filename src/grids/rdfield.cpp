#include "grids/rdfield.hpp"

#include <netcdf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "netcdf/netcdf_module.hpp"

namespace grids {

namespace {

[[noreturn]] void close_and_stop(fio::Io& io, netcdf_module::File& file) {
  file.close(io);
  fio::stop("nc_rdmag");
}

// The value as the shortest text that reads back to it; NaN and Inf as the
// format engine writes them.
std::string value_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

void rdfield(fio::Io& io, int nlon, int nlat, double* alat, double* alon, std::string_view path) {
  const std::size_t nx = static_cast<std::size_t>(nlon);
  const std::size_t nrows = static_cast<std::size_t>(nlat) + 2;
  // Work arrays (nlon, nlat + 2), longitude fastest: file element [k][i] is at i + nx * k.
  std::vector<double> work(2 * nx * nrows, 0.0);
  double* const wlat = work.data();
  double* const wlon = work.data() + nx * nrows;

  io.write(fio::unit_stdout, "(/,72('-'))", {});
  io.write(fio::unit_stdout, "('RDMAG: read magnetic field data file:')", {});

  int ncid = 0;
  netcdf_module::nc_open(io, ncid, path, "OLD", "READ");
  netcdf_module::File file(ncid);
  if (!file.is_open()) {
    io.write(fio::unit_stdout, "(/,'>>> nc_rdmag: error opening netcdf mag data ','file ',a)", {path});
    fio::stop("nc_rdmag");
  }

  checkdim(io, file, "zjmx", nlat);
  checkdim(io, file, "zimxp1", nlon);
  checkdim(io, file, "zjmxp2", nlat + 2);

  int lat_id = 0;
  int lon_id = 0;
  const std::array<std::size_t, 2> start{0, 0};
  const std::array<std::size_t, 2> count{nrows, nx};
  const int lat_status = rd2dfld(io, file.id(), "ALATM", lat_id, start, count, wlat);
  const int lon_status = rd2dfld(io, file.id(), "ALONM", lon_id, start, count, wlon);
  // Coordinates that could not be read would place every point wrongly: end the run.
  if (lat_status != NC_NOERR || lon_status != NC_NOERR) close_and_stop(io, file);

  // Keep file rows 1..nlat; rows 0 and nlat + 1 are dropped.
  for (std::size_t j = 0; j < static_cast<std::size_t>(nlat); ++j) {
    std::copy_n(wlat + nx * (j + 1), nx, alat + nx * j);
    std::copy_n(wlon + nx * (j + 1), nx, alon + nx * j);
  }

  file.close(io);
  io.write(fio::unit_stdout, "('Completed read of magnetic field data file.')", {});
  io.write(fio::unit_stdout, "(72('-'),/)", {});
}

void checkdim(fio::Io& io, netcdf_module::File& file, std::string_view name, int expected) {
  const int ncid = file.id();
  const std::string dname(name);
  int dimid = -1;
  const int id_status = nc_inq_dimid(ncid, dname.c_str(), &dimid);
  if (id_status != NC_NOERR) netcdf_module::report_named(io, id_status, "('nc_rdmag: error getting dim id for ',a)", name);

  std::size_t len = 0;
  const int len_status = nc_inq_dimlen(ncid, dimid, &len);
  if (len_status != NC_NOERR)
    netcdf_module::report_named(io, len_status, "('nc_rdmag: error getting length of ','dimension ',a)", name);
  // Without a length there is nothing to compare: the file is unusable.
  if (id_status != NC_NOERR || len_status != NC_NOERR) close_and_stop(io, file);

  if (len == static_cast<std::size_t>(expected)) return;
  io.write(fio::unit_stdout, "(/,'>>> nc_rdmag: unexpected length for ','dimension ',a)", {name});
  const int len_read = static_cast<int>(len);
  io.write(fio::unit_stdout, "('  length read = ',i3,' should be = ',i3)", {len_read, expected});
  close_and_stop(io, file);
}

int rd2dfld(fio::Io& io, int ncid, std::string_view name, int& varid, const std::array<std::size_t, 2>& start,
            const std::array<std::size_t, 2>& count, double* values) {
  const std::string vname(name);
  int istat = nc_inq_varid(ncid, vname.c_str(), &varid);
  if (istat == NC_NOERR) {
    // The library takes one start and count per dimension of the variable; a variable
    // with more than two gets the leading block (start 0, count 1 in the others).
    std::array<std::size_t, NC_MAX_VAR_DIMS> full_start{};
    std::array<std::size_t, NC_MAX_VAR_DIMS> full_count;
    full_count.fill(1);
    std::copy(start.begin(), start.end(), full_start.begin());
    std::copy(count.begin(), count.end(), full_count.begin());
    istat = nc_get_vara_double(ncid, varid, full_start.data(), full_count.data(), values);
  }
  if (istat != NC_NOERR) netcdf_module::report_named(io, istat, "('Error return from nf_get_vara_double for var',a)", name);
  return istat;
}

bool checkmag(fio::Io& io, int nlon, int nlat, const double* alat, const double* alon) {
  constexpr double pi = std::numbers::pi;
  const double lat_limit = pi / 2.0 + 1e-6;
  const double lon_limit = 3.0 * pi;
  const struct {
    const char* var;
    const double* values;
    double limit;
    const char* what;
  } checks[] = {
      {"ALATM", alat, lat_limit, "latitude"},
      {"ALONM", alon, lon_limit, "longitude"},
  };
  for (const auto& c : checks) {
    for (int j = 0; j < nlat; ++j) {
      for (int i = 0; i < nlon; ++i) {
        const double v = c.values[i + nlon * j];
        if (std::isfinite(v) && std::fabs(v) <= c.limit) continue;
        // alat(i, j) came from file row j + 1 (row 0 is dropped), column i.
        const std::string line = std::string(c.var) + "(" + std::to_string(j + 1) + "," + std::to_string(i) +
                                 ") = " + value_text(v) + " is not a usable magnetic " + c.what;
        io.write(fio::unit_stdout, "(1x,a)", {std::string_view(line)});
        return false;
      }
    }
  }
  return true;
}

}  // namespace grids
