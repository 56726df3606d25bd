// The converter's product, vekovol.nc: a classic-format netCDF time series with one
// record per input time. nc_outfile creates and defines it once; nc_add appends a record.
// Each file's ids and failure state travel in its OutputFile value.
#pragma once

#include <array>
#include <string_view>

#include "fio/fio.hpp"
#include "netcdf/netcdf_module.hpp"

namespace output {

/// The grid a variable of the output file lies on after its time dimension: none
/// for one value per record, the geographic grid (glat, glon) or the magnetic grid (mlat, mlon).
enum class OutputGrid { none, geo, mag };

/// A variable of the output file: its name, its grid and its long_name attribute.
struct OutputVariable {
  std::string_view name;
  OutputGrid grid;
  std::string_view long_name;
};

/// The output file's variables, in the order it defines them.
inline constexpr std::array<OutputVariable, 8> output_variables{{
    {"ftime", OutputGrid::none, "time in fraction day-of-year"},
    {"cuspnclt", OutputGrid::none, "N cusp colatitude (radians)"},
    {"cuspnlon", OutputGrid::none, "N cusp longitude (radians)"},
    {"cuspsclt", OutputGrid::none, "S cusp colatitude (radians)"},
    {"cuspslon", OutputGrid::none, "S cusp longitude (radians)"},
    {"eflx", OutputGrid::geo, "VEKO electron flux (W/m^2)"},
    {"ekev", OutputGrid::geo, "VEKO electron energy (keV)"},
    {"poten", OutputGrid::mag, "VEKO potential (V)"},
}};

/// Ids of the output file's dimensions and variables, kept for nc_add.
struct OutputIds {
  int time_dim = 0;
  int glon_dim = 0;
  int glat_dim = 0;
  int ftime_var = 0;
  int poten_var = 0;
  int eflx_var = 0;
  int ekev_var = 0;
  int cuspnclt_var = 0;
  int cuspnlon_var = 0;
  int cuspsclt_var = 0;
  int cuspslon_var = 0;
  int mlon_dim = 0;
  int mlat_dim = 0;
};

/// An output file as nc_outfile made it and nc_add writes it.
struct OutputFile {
  netcdf_module::File file;  // not open when the file could not be created, or once closed
  OutputIds ids;             // its dimension and variable ids
  bool failed = false;  // a definition or write failed: the run ends with a failure status
};

/// Creates `name` (replacing any file of that name), defines its dimensions,
/// variables and long names, leaves define mode and returns the file. Its file is not
/// open, with only the creation report written, when the file cannot be created. A failed
/// definition is reported and marks the file failed. With `path`, the file is made
/// under that name, to be renamed to `name` later; the reports name `name`, and a
/// directory called `name` fails the creation as it would without `path`.
OutputFile nc_outfile(fio::Io& io, std::string_view name, std::string_view path = {});

/// Reports that `name` cannot be created, for the system's reason `error` (an
/// errno value), in the block a failed creation by nc_outfile writes.
void report_create_failure(fio::Io& io, std::string_view name, int error);

/// Writes record `irec` (from 1) to `out`: the time and the four cusp values, then the mean
/// energy and energy flux grids (geo_lons x geo_lats, longitude fastest) and the
/// potential grid (mag_lons x mag_lats, longitude fastest), and synchronises the
/// file. The first failed call is reported, marks `out` failed and ends the record:
/// returns its library status, NC_NOERR (0) when the whole record is written.
int nc_add(fio::Io& io, OutputFile& out, int irec, double ftime, double cuspnclt, double cuspnlon, double cuspsclt,
           double cuspslon, const double* ekev, const double* eflx, const double* poten);

/// For a closed classic-format file `name` whose record `nrec` + 1 failed to be
/// written: sets its record count back to `nrec` and, when `length` > 0, cuts it to
/// `length` bytes, its length when record `nrec` was complete. True when a reader
/// then sees exactly `nrec` records; false when the file is not a classic one or a
/// step failed.
bool nc_keep_records(std::string_view name, int nrec, long long length);

}  // namespace output
