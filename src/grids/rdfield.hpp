// Reader of the magnetic coordinate file QWAN.data.magdat.nc: the magnetic latitude
// (ALATM) and longitude (ALONM) of every point of the geographic output grid.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "fio/fio.hpp"
#include "netcdf/netcdf_module.hpp"

namespace grids {

/// Reads the coordinate file `path` (QWAN.data.magdat.nc of the working directory
/// unless given) into `alat` and `alon` (nlon x nlat each, longitude fastest): file rows 1..nlat of ALATM and ALONM, the
/// first and last of the file's nlat + 2 rows dropped. Writes its banner to unit 6.
/// A file that cannot be opened, has a dimension missing or of another length, or
/// whose ALATM or ALONM cannot be read stops the run with the code "nc_rdmag".
void rdfield(fio::Io& io, int nlon, int nlat, double* alat, double* alon,
             std::string_view path = "QWAN.data.magdat.nc");

/// Checks every coordinate the geographic mapping uses (`alat`, `alon` as rdfield
/// returns them): each must be finite, a latitude at most 1e-6 rad beyond +-pi/2 (a
/// smaller excess is rounding, which the mapping clamps) and a longitude within
/// [-3 pi, 3 pi], where the column arithmetic holds. For the first bad value, ALATM
/// before ALONM, writes one line naming the variable, its row and column in the file
/// (from 0) and the value, e.g. " ALONM(6,6) = NaN is not a usable magnetic
/// longitude", and returns false.
bool checkmag(fio::Io& io, int nlon, int nlat, const double* alat, const double* alon);

/// Compares the length of dimension `name` with `expected`; returns only when they
/// match. Otherwise it reports, closes the file and stops with the code "nc_rdmag".
void checkdim(fio::Io& io, netcdf_module::File& file, std::string_view name, int expected);

/// Reads the block `start`/`count` of the two-dimensional variable `name` as doubles
/// into `values` (row-major, the second dimension fastest). A failure is reported;
/// returns the library status.
int rd2dfld(fio::Io& io, int ncid, std::string_view name, int& varid, const std::array<std::size_t, 2>& start,
            const std::array<std::size_t, 2>& count, double* values);

}  // namespace grids
