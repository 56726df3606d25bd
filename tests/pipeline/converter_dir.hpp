// Helpers of the tests that run the whole converter: a working directory with
// generated input, and what a run left in vekovol.nc.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

/// A scratch working directory holding the coordinate file, where input pairs are
/// generated and the converter runs.
class ConverterDir {
 public:
  ConverterDir();

  /// Runs a program built by this project here; the test fails unless it exits 0.
  void tool(std::vector<std::string> args);
  /// Generates `stem`nh.dat and `stem`sh.dat with `times` records from `start`.
  void pair(const std::string& stem, int times, const std::string& start = "2001-07-14T06:30", int seed = 1,
            std::vector<std::string> extra = {});
  RunResult convert(const std::string& stdin_text);
  /// Converts the one pair `nh`, `sh`.
  RunResult convert(const std::string& nh, const std::string& sh);

  std::vector<std::string> lines(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  ScratchDir dir_;
};

/// The standard input that lists `pairs` of NH and SH file names, quoted.
std::string pairs_input(const std::vector<std::pair<std::string, std::string>>& pairs);

/// What an output file holds: ok when it opens and its time dimension and ftime
/// variable read; then its record count and ftime values.
struct OutputRecords {
  bool ok = false;
  std::size_t records = 0;
  std::vector<double> ftime;
};
OutputRecords read_output(const std::filesystem::path& p);

/// Every value of variable `name` of a netCDF file, in storage order; empty when the
/// file or the variable cannot be read.
std::vector<double> read_var(const std::filesystem::path& p, const char* name);

}  // namespace testsupport
