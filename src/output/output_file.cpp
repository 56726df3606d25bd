#include "output/output_file.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "grid_layout/grid_layout.hpp"
#include "netcdf/netcdf_module.hpp"

namespace output {

using namespace grid_layout;

namespace {

/// A grid size as a netCDF extent.
constexpr std::size_t extent(int n) { return static_cast<std::size_t>(n); }

/// Reports a failed call on the named dimension or variable and remembers the failure.
void report_failure(fio::Io& io, OutputFile& out, int istat, std::string_view format, std::string_view name) {
  netcdf_module::report_named(io, istat, format, name);
  out.failed = true;
}

void define_dim(fio::Io& io, OutputFile& out, const char* name, std::size_t len, int& dimid) {
  const int istat = nc_def_dim(out.file.id(), name, len, &dimid);
  if (istat != NC_NOERR) report_failure(io, out, istat, "('nc_outfile: error defining dimension ',a)", name);
}

/// Defines variable `v` over `dims` into `id`, with its long name.
void define_var(fio::Io& io, OutputFile& out, const OutputVariable& v, std::span<const int> dims, int* id) {
  const int ncid = out.file.id();
  const std::string name(v.name);
  int istat = nc_def_var(ncid, name.c_str(), NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), id);
  if (istat != NC_NOERR) {
    report_failure(io, out, istat, "('nc_outfile: error defining variable ',a)", name);
    return;  // no variable to attach the long name to
  }
  istat = nc_put_att_text(ncid, *id, "long_name", v.long_name.size(), v.long_name.data());
  if (istat != NC_NOERR) report_failure(io, out, istat, "('nc_outfile: error defining long_name of variable ',a)", name);
}

}  // namespace

void report_create_failure(fio::Io& io, std::string_view name, int error) {
  std::array<char, 120> buf;
  io.internal_write(buf, "('Error return from nf_create for netcdf ','file ',a,' status=',a)",
                    {name, std::string_view("REPLACE")});
  netcdf_module::handle_ncerr(io, error, fio::trimmed(std::string_view(buf.data(), buf.size())));
}

OutputFile nc_outfile(fio::Io& io, std::string_view name, std::string_view path) {
  OutputFile out;
  struct stat st {};
  if (!path.empty() && ::stat(std::string(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The file made under `path` could never take this name: say so as a failed
    // creation of `name` would.
    report_create_failure(io, name, EISDIR);
    out.failed = true;
    return out;
  }
  int ncid = 0;
  netcdf_module::nc_open(io, ncid, name, "REPLACE", "WRITE", path);
  if (ncid == 0) {
    // nc_open has reported it; the caller ends the run.
    out.failed = true;
    return out;
  }
  out.file = netcdf_module::File(ncid);
  OutputIds& ids = out.ids;

  define_dim(io, out, "time", NC_UNLIMITED, ids.time_dim);
  define_dim(io, out, "glon", extent(geo_lons), ids.glon_dim);
  define_dim(io, out, "glat", extent(geo_lats), ids.glat_dim);
  define_dim(io, out, "mlon", extent(mag_lons), ids.mlon_dim);
  define_dim(io, out, "mlat", extent(mag_lats), ids.mlat_dim);

  const std::array<int, 1> rec_dims{ids.time_dim};
  const std::array<int, 3> geo_dims{ids.time_dim, ids.glat_dim, ids.glon_dim};
  const std::array<int, 3> mag_dims{ids.time_dim, ids.mlat_dim, ids.mlon_dim};
  // The ids of output_variables, in its order.
  int* const var_ids[] = {&ids.ftime_var,    &ids.cuspnclt_var, &ids.cuspnlon_var, &ids.cuspsclt_var,
                          &ids.cuspslon_var, &ids.eflx_var,     &ids.ekev_var,     &ids.poten_var};
  static_assert(std::size(var_ids) == output_variables.size());
  for (std::size_t k = 0; k < output_variables.size(); ++k) {
    const OutputVariable& v = output_variables[k];
    const std::span<const int> dims = v.grid == OutputGrid::geo   ? std::span<const int>(geo_dims)
                                      : v.grid == OutputGrid::mag ? std::span<const int>(mag_dims)
                                                                  : std::span<const int>(rec_dims);
    define_var(io, out, v, dims, var_ids[k]);
  }

  int istat = nc_enddef(ncid);
  if (istat != NC_NOERR) {
    netcdf_module::handle_ncerr(io, istat, "nc_outfile: error leaving define mode");
    out.failed = true;
    return out;
  }
  // The header is on disk before the first record: a run that ends before any
  // record leaves a file that reads as defined and empty.
  istat = nc_sync(ncid);
  if (istat != NC_NOERR) {
    netcdf_module::handle_ncerr(io, istat, "nc_outfile: error synchronising the output file");
    out.failed = true;
  }
  return out;
}

int nc_add(fio::Io& io, OutputFile& out, int irec, double ftime, double cuspnclt, double cuspnlon, double cuspsclt,
           double cuspslon, const double* ekev, const double* eflx, const double* poten) {
  // A record number below 1 wraps to an index the library rejects, and is reported.
  const std::size_t rec = static_cast<std::size_t>(irec) - 1;
  const int ncid = out.file.id();
  const OutputIds& ids = out.ids;
  auto failed = [&](int istat, const char* name) {
    report_failure(io, out, istat, "('nc_add: error writing variable ',a)", name);
    return istat;
  };

  struct Single {
    const char* name;
    int varid;
    double value;
  };
  const Single singles[] = {
      {"ftime", ids.ftime_var, ftime},          {"cuspnclt", ids.cuspnclt_var, cuspnclt},
      {"cuspnlon", ids.cuspnlon_var, cuspnlon}, {"cuspsclt", ids.cuspsclt_var, cuspsclt},
      {"cuspslon", ids.cuspslon_var, cuspslon},
  };
  for (const Single& s : singles) {
    const int istat = nc_put_var1_double(ncid, s.varid, &rec, &s.value);
    if (istat != NC_NOERR) return failed(istat, s.name);
  }

  // Each grid is one record of its variable, stored in the caller's own order.
  struct Grid {
    const char* name;
    int varid;
    const double* values;
    std::size_t nlat, nlon;
  };
  const Grid grids[] = {
      {"ekev", ids.ekev_var, ekev, extent(geo_lats), extent(geo_lons)},
      {"eflx", ids.eflx_var, eflx, extent(geo_lats), extent(geo_lons)},
      {"poten", ids.poten_var, poten, extent(mag_lats), extent(mag_lons)},
  };
  for (const Grid& g : grids) {
    const std::array<std::size_t, 3> start{rec, 0, 0};
    const std::array<std::size_t, 3> count{1, g.nlat, g.nlon};
    const int istat = nc_put_vara_double(ncid, g.varid, start.data(), count.data(), g.values);
    if (istat != NC_NOERR) return failed(istat, g.name);
  }

  // Hands the record and the record count in the header to the system at once, so
  // that a run killed outright (SIGKILL, a node failure of the batch system) still
  // leaves a readable file with every record added before it.
  const int istat = nc_sync(ncid);
  if (istat != NC_NOERR) {
    netcdf_module::handle_ncerr(io, istat, "nc_add: error synchronising the output file");
    out.failed = true;
  }
  return istat;
}

bool nc_keep_records(std::string_view name, int nrec, long long length) {
  const std::string path(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The classic formats: "CDF" and version 1 or 2, then the record count as a
  // 4-byte big-endian integer.
  unsigned char head[8];
  bool ok = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 'C' &&
            head[1] == 'D' && head[2] == 'F' && (head[3] == 1 || head[3] == 2) && nrec >= 0;
  if (ok) {
    const auto n = static_cast<std::uint32_t>(nrec);
    const unsigned char count[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    ok = ::pwrite(fd, count, sizeof count, 4) == static_cast<ssize_t>(sizeof count);
  }
  if (ok && length > 0) ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;

  // What a reader now sees.
  int ncid = 0, dimid = 0;
  std::size_t len = 0;
  if (::nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return false;
  ok = nc_inq_unlimdim(ncid, &dimid) == NC_NOERR && dimid >= 0 && nc_inq_dimlen(ncid, dimid, &len) == NC_NOERR &&
       len == static_cast<std::size_t>(nrec);
  ::nc_close(ncid);
  return ok;
}

}  // namespace output
