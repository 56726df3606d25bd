/*
 * Sets up a directory in which tests run the converter, and reads its output back. The constructor
 * generates the magnetic data file, pair() adds input files and convert() runs the program there,
 * so plain file names suffice. The free functions build its standard input and load results from
 * netCDF.
 */
#include "pipeline/converter_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

namespace testsupport {

ConverterDir::ConverterDir() { tool({"mkmagdat", "--out", "QWAN.data.magdat.nc"}); }

// The list is taken by value because its first entry, a program name, is replaced by the path of
// the built program. A failed run ends only this function; the caller goes on.
void ConverterDir::tool(std::vector<std::string> args) {
  args[0] = built_program(args[0]).string();
  auto r = run_program(args, dir_.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

void ConverterDir::pair(const std::string& stem, int times, const std::string& start, int seed,
                        std::vector<std::string> extra) {
  // A stem "a" gives anh.dat and ash.dat. The extra options come last.
  std::vector<std::string> args{"mkvekoin", "--nh",    stem + "nh.dat", "--sh", stem + "sh.dat", "--times",
                                std::to_string(times), "--start",        start, "--seed", std::to_string(seed)};
  args.insert(args.end(), extra.begin(), extra.end());
  tool(args);
}

// The exit status is left to the caller, so failing runs can be tested too.
RunResult ConverterDir::convert(const std::string& stdin_text) {
  return run_program({built_program("veko2quorl").string()}, dir_.path(), stdin_text);
}

RunResult ConverterDir::convert(const std::string& nh, const std::string& sh) {
  // The input is the number of pairs, then each name in quotes on its own line.
  return convert("1\n'" + nh + "'\n'" + sh + "'\n");
}

std::vector<std::string> ConverterDir::lines(const std::string& name) const {
  return split_lines(read_file(dir_ / name));
}

void ConverterDir::write(const std::string& name, const std::string& text) const { write_file(dir_ / name, text); }

std::string pairs_input(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string s = std::to_string(pairs.size()) + "\n";
  for (const auto& [nh, sh] : pairs) s += "'" + nh + "'\n'" + sh + "'\n";
  return s;
}

OutputRecords read_output(const std::filesystem::path& p) {
  OutputRecords o;
  int ncid = 0, dim = 0, var = 0;
  if (nc_open(p.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return o;
  if (nc_inq_dimid(ncid, "time", &dim) == NC_NOERR && nc_inq_dimlen(ncid, dim, &o.records) == NC_NOERR &&
      nc_inq_varid(ncid, "ftime", &var) == NC_NOERR) {
    o.ftime.resize(o.records);
    // A file without records counts as read, with nothing to fetch.
    o.ok = o.records == 0 || nc_get_var_double(ncid, var, o.ftime.data()) == NC_NOERR;
  }
  nc_close(ncid);
  return o;
}

// An empty result means either a failure or a variable without records.
std::vector<double> read_var(const std::filesystem::path& p, const char* name) {
  std::vector<double> v;
  int ncid = 0, var = 0, ndims = 0, dims[NC_MAX_VAR_DIMS];
  if (nc_open(p.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return v;
  if (nc_inq_varid(ncid, name, &var) == NC_NOERR && nc_inq_varndims(ncid, var, &ndims) == NC_NOERR &&
      nc_inq_vardimid(ncid, var, dims) == NC_NOERR) {
    // The size is the product of all dimensions: 2 * 36 * 73 = 5256 for two records of eflx, and 1
    // for a scalar.
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      nc_inq_dimlen(ncid, dims[d], &len);
      n *= len;
    }
    v.resize(n);
    if (n > 0 && nc_get_var_double(ncid, var, v.data()) != NC_NOERR) v.clear();
  }
  nc_close(ncid);
  return v;
}

}  // namespace testsupport
