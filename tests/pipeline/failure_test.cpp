// Whole runs of the converter on generated input with one fault each: what the
// run writes, its exit status and what vekovol.nc holds afterwards. Together with
// the failure cases of driver_test.cpp these back the README's failure table.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/veko2quorl.hpp"
#include "pipeline/converter_dir.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::pairs_input;
using testsupport::count;
using testsupport::read_file;
using testsupport::read_output;
using testsupport::read_var;
using testsupport::split_lines;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::write_file;

// Lines of a generated NH file before the first time record (default options).
constexpr int header_lines = 40;
// Lines from a record head to its first parameter line, and of its gridded part.
constexpr int head_to_params = 7;
constexpr int row_lines = 1 + 47 * 4;

std::string join_lines(const std::vector<std::string>& v, std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n && k < v.size(); ++k) s += v[k] + "\n";
  return s;
}

std::string last_line(const std::string& text) {
  auto v = split_lines(text);
  return v.empty() ? "" : v.back();
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Index (from 0) of the line that starts record `n` (from 1) of a generated file.
std::size_t record_head(const std::vector<std::string>& lines, int n) {
  char head[16];
  std::snprintf(head, sizeof head, "%4d", n);
  for (std::size_t k = header_lines; k < lines.size(); ++k)
    if (lines[k].size() == 41 && lines[k].compare(0, 4, head) == 0) return k;
  return lines.size();
}

// Index of the head line of gridded row `row` in the record starting at `head`.
std::size_t row_head(const std::vector<std::string>& lines, std::size_t head, int row) {
  char h[8];
  std::snprintf(h, sizeof h, "%3d", row);
  for (std::size_t k = head + 1; k < lines.size(); ++k)
    if (lines[k].size() == 10 && lines[k].compare(0, 3, h) == 0) return k;
  return lines.size();
}

using Workdir = testsupport::ConverterDir;

// What a faulty run must show: exit status, first line of standard error, last
// line of standard output (a prefix of it when `last_out_prefix`), and records.
struct Expect {
  int exit_status;
  std::string err_first;
  std::string out_last;
  std::size_t records;
  bool last_out_prefix = false;
  bool err_prefix = false;  // err_first is a prefix of the first line of standard error
};

// The files a run keeps beside vekovol.nc while it runs (its unfinished output,
// its lock file) left in `dir`.
std::vector<std::string> unfinished_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("vekovol.nc.")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Only the unfinished output files among them.
std::vector<std::string> unfinished_outputs(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& name : unfinished_files(dir))
    if (name.starts_with("vekovol.nc.unfinished-")) names.push_back(name);
  return names;
}

// A run that ends before its first record leaves the `earlier` vekovol.nc as it
// was, byte for byte, or none where there was none (`earlier` null).
void check(const Workdir& w, const RunResult& r, const Expect& e, const std::string& what,
           const std::string* earlier = nullptr) {
  EXPECT_EQ(r.exit_status, e.exit_status) << what << "\n" << r.err;
  if (e.err_prefix)
    EXPECT_EQ(first_line(r.err).substr(0, e.err_first.size()), e.err_first) << what;
  else
    EXPECT_EQ(first_line(r.err), e.err_first) << what;
  const std::string last = last_line(r.out);
  if (e.last_out_prefix)
    EXPECT_EQ(last.substr(0, e.out_last.size()), e.out_last) << what;
  else
    EXPECT_EQ(last, e.out_last) << what;
  EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{}) << what;
  if (e.records == 0) {
    if (earlier)
      EXPECT_TRUE(read_file(w / "vekovol.nc") == *earlier) << what;
    else
      EXPECT_FALSE(std::filesystem::exists(w / "vekovol.nc")) << what;
    return;
  }
  const testsupport::OutputRecords o = read_output(w / "vekovol.nc");
  EXPECT_TRUE(o.ok) << what;  // closed on every way out, so always readable
  EXPECT_EQ(o.records, e.records) << what;
}

const std::string stopped = "veko2quorl: run stopped";

// The stop notice of a run stopped while reading `file` at `line` (from 1).
std::string stopped_at(const std::string& file, std::size_t line, const std::string& time) {
  return stopped + " while reading " + file + " at line " + std::to_string(line) + " (" + time + ")";
}

// A two-time pair cut short: the cut keeps whole lines up to `keep` and then the
// first `chars` characters of the next line, without a line feed.
TEST(Failure, TruncatedFiles) {
  Workdir w;
  w.pair("", 2);
  const auto nh = w.lines("nh.dat");
  const std::size_t rec2 = record_head(nh, 2);
  const std::size_t row5 = row_head(nh, rec2, 5);
  ASSERT_LT(row5, nh.size());
  const struct {
    const char* what;
    std::size_t keep;
    std::size_t chars;
    Expect expect;
  } cases[] = {
      // The colatitude table meets the end of the file.
      {"in the header", 10, 0,
       {127, "veko2quorl-F-217/formatted read/unit=50/attempt to read past end of file.",
        "   1 1 1 0 1 0 0 0 1   2   5 244  54  30  36 1.67 VEKO: ihsoln", 0, true}},
      // The record head reads as far as it goes: the missing day is 0 and is rejected.
      {"in a record head", rec2, 12, {1, "", " ida = 0 is outside its range 1..31 on unit 50", 1}},
      // Parameter lines 4 to 7 fail and are zeroed, entries and row values fail silently,
      // and the first row head cannot be read.
      {"in a parameter line", rec2 + head_to_params + 2, 10, {1, "", " ith .ne. jth - stop  0 -1   0.00", 1}},
      // The rest of row 5 is zeroed; the head of row 6 cannot be read.
      {"in a gridded block", row5 + 11, 30, {1, "", " ith .ne. jth - stop  6 -1   0.00", 1}},
  };
  for (const auto& c : cases) {
    w.write("cut.dat", join_lines(nh, c.keep) + nh[c.keep].substr(0, c.chars));
    auto r = w.convert("cut.dat", "sh.dat");
    Expect e = c.expect;
    // A stop names the file and its last line, the one cut short.
    if (e.exit_status == 1) e.err_first = stopped_at("cut.dat", c.keep + 1, "time 2 of 2");
    check(w, r, e, c.what);
    // What the cut made the readers pass over is counted after the notice.
    if (e.exit_status == 1 && std::string(c.what) != "in a record head") {
      const auto err = split_lines(r.err);
      ASSERT_EQ(err.size(), 2u) << r.err;
      EXPECT_TRUE(err[1].starts_with("veko2quorl: damaged input: ")) << r.err;
    }
    if (std::string(c.what) == "in a parameter line") {
      for (const char* m : {" Error in reading potdmdl params, setting to 0", " Error in reading clatdmn params, setting to 0"})
        EXPECT_NE(r.out.find(m), std::string::npos) << m;
    }
  }
}

// Faults inside the gridded part of record 2 of the NH file.
TEST(Failure, GriddedFaults) {
  Workdir w;
  w.pair("", 2);
  auto clean = w.convert("nh.dat", "sh.dat");
  ASSERT_EQ(clean.exit_status, 0) << clean.err;
  std::filesystem::rename(w / "vekovol.nc", w / "clean.nc");

  const auto nh = w.lines("nh.dat");
  const std::size_t row5 = row_head(nh, record_head(nh, 2), 5);
  const std::size_t block13 = row5 + 1 + 12 * 4;  // electron energy flux, row 5
  ASSERT_EQ(nh[block13].substr(0, 4), "  0.");
  ASSERT_EQ(nh[block13 + 3].substr(0, 4), "  0.");
  auto with_line = [&](std::size_t k, const std::string& text) {
    auto v = nh;
    v[k] = text;
    w.write("bad.dat", join_lines(v, v.size()));
  };

  // A letter on the first line of a block: the following reads are out of step,
  // and the next row head is a line of another block.
  with_line(block13, "  X." + nh[block13].substr(4));
  auto r = w.convert("bad.dat", "sh.dat");
  check(w, r, {1, stopped + " while reading bad.dat at line ", " ith .ne. jth - stop  6", 1, true, true},
        "letter on line 1");
  EXPECT_TRUE(first_line(r.err).ends_with(" (time 2 of 2)")) << r.err;

  // A letter on the fourth line: that row of that field is zeroed, the file stays
  // in step and the run completes; only the energy flux of record 2 differs.
  with_line(block13 + 3, "  X." + nh[block13 + 3].substr(4));
  check(w, w.convert("bad.dat", "sh.dat"),
        {0, "veko2quorl: damaged input: 1 gridded row set to zero (first: bad.dat line " +
                std::to_string(block13 + 4) + ", time 2 of 2, row 5, block 13)",
         last_line(clean.out), 2},
        "letter on line 4");
  EXPECT_EQ(read_var(w / "vekovol.nc", "ekev"), read_var(w / "clean.nc", "ekev"));
  EXPECT_EQ(read_var(w / "vekovol.nc", "poten"), read_var(w / "clean.nc", "poten"));
  const auto flux = read_var(w / "vekovol.nc", "eflx"), clean_flux = read_var(w / "clean.nc", "eflx");
  ASSERT_EQ(flux.size(), clean_flux.size());
  const std::size_t per_record = flux.size() / 2;
  EXPECT_TRUE(std::equal(flux.begin(), flux.begin() + per_record, clean_flux.begin()));
  EXPECT_FALSE(std::equal(flux.begin() + per_record, flux.end(), clean_flux.begin() + per_record));

  // A row index out of step.
  with_line(row5, "  6" + nh[row5].substr(3));
  check(w, w.convert("bad.dat", "sh.dat"),
        {1, stopped_at("bad.dat", row5 + 1, "time 2 of 2"), " ith .ne. jth - stop  5  6   8.33", 1},
        "row out of step");
}

// Line ends of CR-LF: every field of the generated files ends before the CR, so
// they convert exactly as with LF; on standard input the CR is part of the value.
TEST(Failure, CrLfLineEndings) {
  Workdir w;
  w.pair("", 2);
  auto lf = w.convert("nh.dat", "sh.dat");
  ASSERT_EQ(lf.exit_status, 0) << lf.err;
  const std::string lf_file = read_file(w / "vekovol.nc");
  for (const char* name : {"nh.dat", "sh.dat"}) {
    std::string crlf;
    for (const auto& l : w.lines(name)) crlf += l + "\r\n";
    w.write(std::string("crlf") + name, crlf);
  }
  auto r = w.convert("crlfnh.dat", "crlfsh.dat");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, lf.out);
  EXPECT_EQ(read_file(w / "vekovol.nc"), lf_file);

  for (const char* input : {"1\r\n'nh.dat'\r\n'sh.dat'\r\n", "1\r\nnh.dat\r\nsh.dat\r\n"}) {
    auto crlf = w.convert(input);
    check(w, crlf,
          {127, "veko2quorl-F-231/list-directed read/unit=5/error on data conversion.",
           "Created netcdf file vekovol.nc ncid=", 0, true},
          "CR-LF standard input", &lf_file);
    // The three-line report, then the hint.
    const auto err = split_lines(crlf.err);
    ASSERT_EQ(err.size(), 4u) << crlf.err;
    EXPECT_EQ(err[3], "the file list has CR-LF line ends; convert it with dos2unix");
  }
}

// A count on standard input that is not a number ends the run before any pair.
TEST(Failure, CountNotANumber) {
  Workdir w;
  const struct {
    const char* input;
    const char* err;
  } cases[] = {
      {"two\n", "veko2quorl-F-225/list-directed read/unit=5/lexical error-- unknown token type."},
      {"'2'\n", "veko2quorl-F-231/list-directed read/unit=5/error on data conversion."},
      {"", "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file."},
  };
  for (const auto& c : cases)
    check(w, w.convert(c.input), {127, c.err, "Created netcdf file vekovol.nc ncid=", 0, true}, c.input);
}

// Counts beyond the capacity of their tables, and impossible dates, stop the run
// after the head echo, before anything of the record is stored.
TEST(Failure, CountsBeyondCapacityAndImpossibleDates) {
  Workdir w;
  w.pair("", 2);
  const auto nh = w.lines("nh.dat");
  const std::size_t rec2 = record_head(nh, 2);
  const struct {
    std::size_t line;
    std::size_t col, width;
    const char* value;
    const char* message;
  } cases[] = {
      {rec2, 33, 4, " 301", " nmgsta = 301 exceeds its limit of 300 on unit 50"},
      {rec2, 37, 4, "2001", " nsaobs = 2001 exceeds its limit of 2000 on unit 50"},
      {rec2 + 1, 0, 5, "   25", " nconsrc = 25 exceeds its limit of 24 on unit 50"},
      {rec2 + 1, 10, 5, "   26", " nevcnt = 26 exceeds its limit of 25 on unit 50"},
      {rec2, 9, 3, " 13", " imo = 13 is outside its range 1..12 on unit 50"},
      {rec2, 15, 3, " 24", " ihr = 24 is outside its range 0..23 on unit 50"},
  };
  for (const auto& c : cases) {
    auto v = nh;
    v[c.line].replace(c.col, c.width, c.value);
    w.write("big.dat", join_lines(v, v.size()));
    // The notice names the line that holds the rejected value.
    check(w, w.convert("big.dat", "sh.dat"), {1, stopped_at("big.dat", c.line + 1, "time 2 of 2"), c.message, 1},
          c.message);
  }
}

// A coordinate file that is missing a piece or has other sizes stops the run
// before vekovol.nc is created: a file left by an earlier run stays as it was.
TEST(Failure, CoordinateFileOfOtherSizes) {
  Workdir w;
  w.pair("", 1);
  const struct {
    std::vector<std::string> options;  // of mkmagdat; empty: not a netCDF file
    const char* message;
  } cases[] = {
      {{"--zimxp1", "72"}, ">>> nc_rdmag: unexpected length for dimension zimxp1"},
      {{"--zjmxp2", "37"}, ">>> nc_rdmag: unexpected length for dimension zjmxp2"},
      {{"--zjmxp2", "39"}, ">>> nc_rdmag: unexpected length for dimension zjmxp2"},
      {{"--omit-var", "ALONM"}, "Error return from nf_get_vara_double for varALONM"},
      {{}, ">>> nc_rdmag: error opening netcdf mag data file QWAN.data.magdat.nc"},
  };
  for (const auto& c : cases) {
    if (c.options.empty()) {
      w.write("QWAN.data.magdat.nc", "not a netCDF file\n");
    } else {
      std::vector<std::string> args{"mkmagdat", "--out", "QWAN.data.magdat.nc"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      w.tool(args);
    }
    w.write("vekovol.nc", "from an earlier run\n");
    auto r = w.convert("nh.dat", "sh.dat");
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_EQ(r.err, "nc_rdmag\n") << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(read_file(w / "vekovol.nc"), "from an earlier run\n") << c.message;
  }
}

// Sets single values of the coordinate file: variable, file row and column, value.
struct CoordValue {
  const char* var;
  std::size_t row, col;
  double value;
};

void set_coordinates(const std::filesystem::path& file, const std::vector<CoordValue>& values) {
  int ncid = 0;
  ASSERT_EQ(nc_open(file.c_str(), NC_WRITE, &ncid), NC_NOERR);
  for (const auto& v : values) {
    int var = 0;
    ASSERT_EQ(nc_inq_varid(ncid, v.var, &var), NC_NOERR);
    const std::size_t at[2] = {v.row, v.col};
    ASSERT_EQ(nc_put_var1_double(ncid, var, at, &v.value), NC_NOERR);
  }
  ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// A coordinate the mapping cannot use stops the run before vekovol.nc is created,
// naming the first such value; values the mapping does not use, and a latitude
// rounded a hair past the pole, pass.
TEST(Failure, CoordinateValuesTheMappingCannotUse) {
  Workdir w;
  w.pair("", 1);
  const double pi = 4.0 * std::atan(1.0);
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    std::vector<CoordValue> values;
    const char* message;
  } cases[] = {
      {{{"ALONM", 6, 6, nan}}, " ALONM(6,6) = NaN is not a usable magnetic longitude"},
      {{{"ALATM", 1, 0, inf}}, " ALATM(1,0) = Inf is not a usable magnetic latitude"},
      {{{"ALATM", 36, 72, -inf}}, " ALATM(36,72) = -Inf is not a usable magnetic latitude"},
      {{{"ALONM", 20, 40, -1000.0}}, " ALONM(20,40) = -1000 is not a usable magnetic longitude"},
      {{{"ALONM", 3, 4, std::nextafter(3 * pi, 10.0)}},
       " ALONM(3,4) = 9.424777960769381 is not a usable magnetic longitude"},
      {{{"ALATM", 10, 5, pi / 2 + 2e-6}}, " ALATM(10,5) = 1.5707983267948966 is not a usable magnetic latitude"},
      {{{"ALATM", 30, 5, -pi / 2 - 2e-6}}, " ALATM(30,5) = -1.5707983267948966 is not a usable magnetic latitude"},
      // The first bad value in the file's order, latitudes before longitudes.
      {{{"ALONM", 2, 0, nan}, {"ALATM", 5, 1, nan}, {"ALATM", 4, 9, 7.0}},
       " ALATM(4,9) = 7 is not a usable magnetic latitude"},
  };
  for (const auto& c : cases) {
    w.tool({"mkmagdat", "--out", "QWAN.data.magdat.nc"});
    set_coordinates(w / "QWAN.data.magdat.nc", c.values);
    w.write("vekovol.nc", "from an earlier run\n");
    auto r = w.convert("nh.dat", "sh.dat");
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_EQ(r.err, "nc_rdmag\n") << c.message;
    EXPECT_EQ(last_line(r.out), c.message);
    EXPECT_EQ(read_file(w / "vekovol.nc"), "from an earlier run\n") << c.message;
  }

  // The dropped rows 0 and 37 are not used; an excess below 1e-6 rad at a pole is
  // rounding and is clamped; longitudes of +-3 pi still give a column.
  w.tool({"mkmagdat", "--out", "QWAN.data.magdat.nc"});
  set_coordinates(w / "QWAN.data.magdat.nc", {{"ALATM", 0, 3, nan},
                                              {"ALONM", 37, 3, inf},
                                              {"ALATM", 1, 0, pi / 2 + 5e-7},
                                              {"ALATM", 36, 0, -pi / 2 - 5e-7},
                                              {"ALONM", 1, 1, 3 * pi},
                                              {"ALONM", 1, 2, -3 * pi}});
  auto r = w.convert("nh.dat", "sh.dat");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_output(w / "vekovol.nc").records, 1u);
}

// How a Child runs: as the unprivileged user (a root test drops to it), and
// with a limit on the size of the files it writes (bytes, 0 for none).
enum class ChildStdout { file, full_device, closed_pipe };

struct ChildOptions {
  bool as_nobody = false;
  rlim_t file_size_limit = 0;
  ChildStdout out = ChildStdout::file;  // standard output: a file, /dev/full, a pipe nobody reads
};

// Runs the converter in `dir` as a separate process whose standard input stays
// open until close_input(), with standard output and error going to files, so
// that a test can signal it while it runs.
class Child {
 public:
  explicit Child(const std::filesystem::path& dir, ChildOptions opt = {})
      : out_(logs_ / "out"), err_(logs_ / "err") {
    std::string prog = built_program("veko2quorl").string();
    if (opt.as_nobody) {
      // The build tree may lie where the unprivileged user cannot reach it.
      const auto copy = logs_ / "veko2quorl";
      std::filesystem::copy_file(prog, copy);
      std::filesystem::permissions(copy, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                             ~std::filesystem::perms::others_write);
      std::filesystem::permissions(logs_.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
      prog = copy.string();
    }
    int in[2], dead[2];
    if (pipe(in) != 0 || pipe(dead) != 0) throw std::runtime_error("pipe failed");
    close(dead[0]);  // a pipe without a reader
    pid_ = fork();
    if (pid_ == 0) {
      int o = opt.out == ChildStdout::full_device ? open("/dev/full", O_WRONLY)
              : opt.out == ChildStdout::closed_pipe ? dead[1]
                                                    : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in[0], 0);
      dup2(o, 1);
      dup2(e, 2);
      close(in[0]);
      close(in[1]);
      close(dead[1]);
      std::signal(SIGPIPE, SIG_DFL);  // as a shell starts it; the test itself ignores SIGPIPE
      std::signal(SIGXFSZ, SIG_DFL);
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (opt.as_nobody && (setgroups_none() != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(124);
      if (opt.file_size_limit > 0) {
        // The converter itself ignores SIGXFSZ, so a write past the limit fails with EFBIG.
        const rlimit lim{opt.file_size_limit, opt.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(123);
      }
      execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
      _exit(125);
    }
    close(in[0]);
    close(dead[1]);
    in_ = in[1];
  }
  ~Child() {
    close_input();
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& text) {
    std::signal(SIGPIPE, SIG_IGN);
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "short write";
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void send_signal(int sig) { kill(pid_, sig); }

  /// Waits for the end of the process (at most `limit`); false on time-out.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        done_ = true;
        exited_ = WIFEXITED(st);
        status_ = exited_ ? WEXITSTATUS(st) : WTERMSIG(st);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool exited() const { return exited_; }  // else killed by signal status()
  int status() const { return status_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  static int setgroups_none() {
    gid_t none[1] = {65534};
    return ::setgroups(1, none);
  }
  ScratchDir logs_;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool done_ = false, exited_ = false;
  int status_ = -1;
};

bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Failure, OutputDirectoryNotWritable) {
  Workdir w;
  w.pair("", 1);
  chmod(w.path().c_str(), 0555);
  Child c(w.path(), {.as_nobody = geteuid() == 0});  // root writes anywhere: run as nobody instead
  c.send("1\n'nh.dat'\n'sh.dat'\n");
  c.close_input();
  ASSERT_TRUE(c.wait());
  chmod(w.path().c_str(), 0755);
  ASSERT_TRUE(c.exited());
  EXPECT_EQ(c.status(), 1);
  EXPECT_EQ(c.err(), stopped + "\n");
  const std::string out = c.out();
  EXPECT_NE(out.find("Error return from nf_create for netcdf file vekovol.nc status=REPLACE"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  EXPECT_EQ(out.find(" MCOEF"), std::string::npos);  // no input was read
  EXPECT_FALSE(std::filesystem::exists(w / "vekovol.nc"));
}

// The output's file system fills up (here: a file size limit, of about two and a
// half records, or of less than one): the first failed write is reported and ends
// the run, with no further input read; the file is set back to exactly the
// complete records before the failed one. When the first record fails, the new
// file goes and the earlier one stays.
TEST(Failure, OutputFileSystemFull) {
  Workdir w;
  w.pair("", 5);
  // The same conversion without a limit, and one of no pairs: a record's size.
  auto clean = w.convert("nh.dat", "sh.dat");
  ASSERT_EQ(clean.exit_status, 0) << clean.err;
  const std::string clean_file = read_file(w / "vekovol.nc");
  ASSERT_EQ(w.convert("0\n").exit_status, 0);
  const std::size_t header = read_file(w / "vekovol.nc").size();
  const std::size_t record = (clean_file.size() - header) / 5;

  for (const int failed : {3, 1}) {
    const std::size_t kept_records = static_cast<std::size_t>(failed - 1);
    const std::string earlier = read_file(w / "vekovol.nc");
    Child c(w.path(), {.file_size_limit = header + kept_records * record + record / 2});
    // Were the second pair read, its missing files would end the run with status 127.
    c.send("2\n'nh.dat'\n'sh.dat'\n'missing-nh.dat'\n'missing-sh.dat'\n");
    c.close_input();
    ASSERT_TRUE(c.wait());
    ASSERT_TRUE(c.exited());
    EXPECT_EQ(c.status(), 1);
    const std::string k = std::to_string(failed);
    EXPECT_EQ(c.err(), "veko2quorl: run stopped while writing record " + k + " to vekovol.nc (time " + k + " of 5)\n");
    const std::string out = c.out();
    EXPECT_EQ(count(out, " ntime iyear"), 2u * static_cast<std::size_t>(failed));  // nothing after the failed time
    // The library buffers the record: the failure shows at a write or at the sync after it.
    EXPECT_EQ(count(out, "nc_add: error writing variable ") + count(out, "nc_add: error synchronising"), 1u) << out;
    EXPECT_EQ(count(out, "File too large"), count(out, ">>> Error from netcdf library:"));
    EXPECT_EQ(out.find(" is incomplete"), std::string::npos);

    EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{});
    const std::string kept = read_file(w / "vekovol.nc");
    if (failed == 1) {
      EXPECT_TRUE(kept == earlier);
      continue;
    }
    // Exactly the first records of the clean file, with their count in the header.
    ASSERT_EQ(kept.size(), header + kept_records * record) << "record " << k;
    std::string expected = clean_file.substr(0, kept.size());
    expected.replace(4, 4, std::string("\0\0\0", 3) + static_cast<char>(kept_records));
    EXPECT_TRUE(kept == expected) << "record " << k;
    EXPECT_EQ(read_var(w / "vekovol.nc", "ftime").size(), kept_records);
  }
}

// Standard output that cannot be written (a full disk under a redirected log, a
// reader that went away): the conversion finishes, and the run then fails.
TEST(Failure, StandardOutputCannotBeWritten) {
  Workdir w;
  w.pair("", 3);
  ASSERT_EQ(w.convert("nh.dat", "sh.dat").exit_status, 0);
  const std::string clean_file = read_file(w / "vekovol.nc");
  const struct {
    ChildStdout to;
    const char* reason;
  } cases[] = {
      {ChildStdout::full_device, "No space left on device"},
      {ChildStdout::closed_pipe, "Broken pipe"},
  };
  for (const auto& k : cases) {
    std::filesystem::remove(w / "vekovol.nc");
    Child c(w.path(), {.out = k.to});
    c.send("1\n'nh.dat'\n'sh.dat'\n");
    c.close_input();
    ASSERT_TRUE(c.wait()) << k.reason;
    ASSERT_TRUE(c.exited()) << k.reason << ": killed by signal " << c.status();
    EXPECT_EQ(c.status(), 1) << k.reason;
    EXPECT_EQ(c.err(), std::string("veko2quorl: standard output could not be written: ") + k.reason + "\n");
    EXPECT_TRUE(read_file(w / "vekovol.nc") == clean_file) << k.reason;
  }

  // A run that fails for its own reason keeps its status and its report first.
  Child c(w.path(), {.out = ChildStdout::full_device});
  c.send("1\n'nh.dat'\n'missing.dat'\n");
  c.close_input();
  ASSERT_TRUE(c.wait());
  ASSERT_TRUE(c.exited());
  EXPECT_EQ(c.status(), 127);
  const auto err = split_lines(c.err());
  ASSERT_EQ(err.size(), 4u) << c.err();
  EXPECT_EQ(err[0], "veko2quorl-F-209/OPEN/unit=51/'OLD' specified for file which does not exist.");
  EXPECT_EQ(err[3], "veko2quorl: standard output could not be written: No space left on device");
}

// A second run in the directory of a running one finds vekovol.nc locked: it says
// so, leaves the file alone and fails; the first run goes on undisturbed.
TEST(Failure, TwoRunsInOneDirectory) {
  Workdir w;
  w.pair("", 3);
  w.pair("x", 3);
  Child first(w.path());
  first.send("2\n'nh.dat'\n'sh.dat'\n");  // then waits for the second pair
  ASSERT_TRUE(poll_until([&] { return read_output(w / "vekovol.nc").records == 3; }));
  const std::string during = read_file(w / "vekovol.nc");

  auto second = w.convert("nh.dat", "sh.dat");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "veko2quorl: another run is writing vekovol.nc in this directory\n");
  EXPECT_NE(second.out.find("Completed read of magnetic field data file."), std::string::npos);
  EXPECT_EQ(count(second.out, "Created netcdf file"), 0u);
  EXPECT_EQ(count(second.out, " ntime iyear"), 0u);
  EXPECT_TRUE(read_file(w / "vekovol.nc") == during);

  first.send("'xnh.dat'\n'xsh.dat'\n");
  first.close_input();
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(first.exited());
  EXPECT_EQ(first.status(), 0) << first.err();
  EXPECT_EQ(first.err(), "");
  EXPECT_EQ(read_output(w / "vekovol.nc").records, 6u);

  // The lock goes with the run.
  auto third = w.convert("nh.dat", "sh.dat");
  EXPECT_EQ(third.exit_status, 0) << third.err;
}

// SIGINT and SIGTERM while the run waits for the next file names: the output is
// closed with the records of the first pair and the run says how many there are.
TEST(Interrupt, WhileWaitingForInput) {
  for (int sig : {SIGINT, SIGTERM}) {
    Workdir w;
    w.pair("", 3);
    Child c(w.path());
    c.send("2\n'nh.dat'\n'sh.dat'\n");  // the second pair never comes
    // The first pair is done once its records are in the file (it is synchronised
    // after each); the run then waits on standard input.
    ASSERT_TRUE(poll_until([&] { return read_output(w / "vekovol.nc").records == 3; }));
    // A signal that lands just before the run blocks in read() is only seen by the
    // next one, so it is repeated until the run ends.
    bool ended = false;
    for (int k = 0; k < 50 && !ended; ++k) {
      c.send_signal(sig);
      ended = c.wait(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(ended) << "signal " << sig << " did not end the run";
    ASSERT_TRUE(c.exited());
    EXPECT_EQ(c.status(), 128 + sig);
    EXPECT_EQ(c.err(), "veko2quorl: interrupted by signal " + std::to_string(sig) +
                           " after 3 records written to vekovol.nc\n");
    EXPECT_EQ(read_output(w / "vekovol.nc").records, 3u);
    // Standard output is complete: both echoes of all three passes, whole lines.
    const std::string out = c.out();
    EXPECT_EQ(count(out, " ntime iyear"), 6u);
    EXPECT_EQ(last_line(out).substr(0, 7), " sa vsw");
    EXPECT_EQ(out.back(), '\n');
  }
}

// SIGTERM in the middle of a long conversion: the count in the message is the
// count of records in the closed file.
TEST(Interrupt, DuringConversion) {
  Workdir w;
  w.pair("", 288);
  Child c(w.path());
  c.send("1\n'nh.dat'\n'sh.dat'\n");
  c.close_input();
  ASSERT_TRUE(poll_until([&] { return read_output(w / "vekovol.nc").records >= 2; }));
  c.send_signal(SIGTERM);
  ASSERT_TRUE(c.wait(std::chrono::seconds(30)));
  ASSERT_TRUE(c.exited());
  if (c.status() == 0) GTEST_SKIP() << "the conversion finished before the signal";
  EXPECT_EQ(c.status(), 128 + SIGTERM);
  const std::string err = c.err();
  const std::string head = "veko2quorl: interrupted by signal 15 after ";
  ASSERT_EQ(err.substr(0, head.size()), head) << err;
  const std::size_t told = std::stoul(err.substr(head.size()));
  EXPECT_GE(told, 2u);
  EXPECT_LT(told, 288u);
  EXPECT_EQ(read_output(w / "vekovol.nc").records, told);
  // Every echo of a record written, and of the NH record of the pass under way at most.
  const std::string out = c.out();
  const std::size_t echoes = count(out, " ntime iyear");
  EXPECT_GE(echoes, 2 * told);
  EXPECT_LE(echoes, 2 * told + 2);
}

// SIGKILL cannot be caught: the records synchronised after each nc_add survive.
TEST(Interrupt, SigkillKeepsSynchronisedRecords) {
  Workdir w;
  w.pair("", 3);
  Child c(w.path());
  c.send("2\n'nh.dat'\n'sh.dat'\n");
  ASSERT_TRUE(poll_until([&] { return read_output(w / "vekovol.nc").records == 3; }));
  c.send_signal(SIGKILL);
  ASSERT_TRUE(c.wait(std::chrono::seconds(10)));
  EXPECT_FALSE(c.exited());
  const auto ftime = read_var(w / "vekovol.nc", "ftime");
  ASSERT_EQ(ftime.size(), 3u);
  EXPECT_EQ(ftime[0], pipeline::fday(2001, 7, 14, 6, 30));
  EXPECT_EQ(ftime[2], pipeline::fday(2001, 7, 14, 6, 40));
}

}  // namespace

namespace {

// A run has made its new output file and not yet named it vekovol.nc.
bool has_unfinished(const std::filesystem::path& dir) { return !unfinished_outputs(dir).empty(); }

// Runs that end before their first record leave the vekovol.nc of an earlier run
// byte for byte, although they print the creation line as before.
TEST(EarlierOutput, SurvivesARunThatEndsBeforeItsFirstRecord) {
  Workdir w;
  w.pair("", 2);
  w.pair("x", 3, "2001-07-15T00:00");
  ASSERT_EQ(w.convert("xnh.dat", "xsh.dat").exit_status, 0);
  const std::string earlier = read_file(w / "vekovol.nc");
  const std::string report_217 = "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.";
  const struct {
    const char* what;
    const char* input;
    Expect expect;
  } cases[] = {
      {"a typo in the SH name", "1\n'nh.dat'\n'sj.dat'\n",
       {127, "veko2quorl-F-209/OPEN/unit=51/'OLD' specified for file which does not exist.", "", 0, true}},
      {"a CR-LF list", "1\r\n'nh.dat'\r\n'sh.dat'\r\n",
       {127, "veko2quorl-F-231/list-directed read/unit=5/error on data conversion.", "", 0, true}},
      {"a list that ends early", "1\n'nh.dat'\n", {127, report_217, "", 0, true}},
      {"two names on one line", "1\n'nh.dat' 'sh.dat'\n", {127, report_217, "", 0, true}},
  };
  for (const auto& c : cases) {
    auto r = w.convert(c.input);
    check(w, r, c.expect, c.what, &earlier);
    EXPECT_EQ(count(r.out, "Created netcdf file vekovol.nc ncid="), 1u) << c.what;
  }
}

// SIGINT while the run waits for its count: nothing is written, the earlier file
// stays, and the unfinished file goes.
TEST(EarlierOutput, SurvivesSigintBeforeTheFirstRecord) {
  Workdir w;
  w.pair("", 2);
  ASSERT_EQ(w.convert("nh.dat", "sh.dat").exit_status, 0);
  const std::string earlier = read_file(w / "vekovol.nc");
  Child c(w.path());
  ASSERT_TRUE(poll_until([&] { return has_unfinished(w.path()); }));
  bool ended = false;
  for (int k = 0; k < 50 && !ended; ++k) {
    c.send_signal(SIGINT);
    ended = c.wait(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(c.exited());
  EXPECT_EQ(c.status(), 130);
  EXPECT_EQ(c.err(), "veko2quorl: interrupted by signal 2 after 0 records written to vekovol.nc\n");
  EXPECT_TRUE(read_file(w / "vekovol.nc") == earlier);
  EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{});
}

// SIGKILL before the first record leaves the unfinished file, named for what it
// is and its owner; the next run in the directory removes it.
TEST(EarlierOutput, NextRunRemovesTheUnfinishedFileOfAKilledRun) {
  Workdir w;
  w.pair("", 2);
  ASSERT_EQ(w.convert("nh.dat", "sh.dat").exit_status, 0);
  const std::string earlier = read_file(w / "vekovol.nc");
  {
    Child c(w.path());
    ASSERT_TRUE(poll_until([&] { return has_unfinished(w.path()); }));
    c.send_signal(SIGKILL);
    ASSERT_TRUE(c.wait(std::chrono::seconds(10)));
    EXPECT_FALSE(c.exited());
  }
  // The lock file stays too, empty, for the next run to take over.
  EXPECT_EQ(read_file(w / "vekovol.nc.lock"), "");
  const auto left = unfinished_outputs(w.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string prefix = "vekovol.nc.unfinished-";
  ASSERT_TRUE(left[0].starts_with(prefix)) << left[0];
  EXPECT_TRUE(std::all_of(left[0].begin() + static_cast<long>(prefix.size()), left[0].end(),
                          [](char ch) { return ch >= '0' && ch <= '9'; }))
      << left[0];
  EXPECT_TRUE(read_file(w / "vekovol.nc") == earlier);

  auto r = w.convert("0\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{});
  EXPECT_TRUE(read_output(w / "vekovol.nc").ok);
}

// Before its first record a run holds the lock too: in a directory without an
// output, a second run is refused and the first ends with vekovol.nc alone.
TEST(Failure, TwoRunsBeforeTheFirstRecord) {
  Workdir w;
  w.pair("", 2);
  const auto before = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(w.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }();
  Child first(w.path());
  ASSERT_TRUE(poll_until([&] { return has_unfinished(w.path()); }));
  auto second = w.convert("nh.dat", "sh.dat");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "veko2quorl: another run is writing vekovol.nc in this directory\n");
  EXPECT_EQ(unfinished_outputs(w.path()).size(), 1u);  // the first run's, untouched
  EXPECT_TRUE(std::filesystem::exists(w / "vekovol.nc.lock"));  // and its lock
  EXPECT_FALSE(std::filesystem::exists(w / "vekovol.nc"));      // nothing under the output's name

  first.send("1\n'nh.dat'\n'sh.dat'\n");
  first.close_input();
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(first.exited());
  EXPECT_EQ(first.status(), 0) << first.err();
  EXPECT_EQ(read_output(w / "vekovol.nc").records, 2u);
  std::vector<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(w.path())) after.push_back(e.path().filename());
  std::sort(after.begin(), after.end());
  auto expected = before;
  expected.push_back("vekovol.nc");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

namespace fs = std::filesystem;

// Names in `dir` that start with `prefix`, sorted.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `p` begins as a classic netCDF file does.
bool is_netcdf(const fs::path& p) { return read_file(p).starts_with("CDF"); }

struct Owner {
  uid_t uid;
  mode_t mode;
};

Owner owner_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {static_cast<uid_t>(-1), 0};
  return {st.st_uid, st.st_mode & 07777};
}

// A run of the converter on the one pair nh.dat, sh.dat in `dir`, as a separate
// process (as the unprivileged user when asked).
struct ChildRun {
  int status;
  bool exited;
  std::string out, err;
};

ChildRun run_child(const fs::path& dir, bool as_nobody, const std::string& input = "1\n'nh.dat'\n'sh.dat'\n") {
  Child c(dir, {.as_nobody = as_nobody});
  c.send(input);
  c.close_input();
  if (!c.wait()) return {-1, false, c.out(), c.err()};
  return {c.status(), c.exited(), c.out(), c.err()};
}

constexpr uid_t nobody_uid = 65534;
const std::string earlier_result = "an earlier result, kept byte for byte\n";

// Whatever holds the output's name: the run writes the file a create through the
// name would write (a link's final target, which keeps its link), refuses a file
// its user cannot write and leaves it as it was, mode included, and writes a
// file in place, with one line saying so, when its directory takes no new file.
TEST(OutputOwner, EachKindOfFileAtTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string stop_line = stopped + "\n";
  const std::string in_place_line =
      "veko2quorl: cannot make a file in the working directory, so vekovol.nc is overwritten in place: the "
      "earlier result cannot be kept if the run fails\n";
  // Where the case's file is written: the working directory or the other one.
  enum class Where { here, other };
  const struct {
    const char* what;
    bool as_nobody;
    std::function<void(const Workdir&, const fs::path&)> setup;
    int status;
    std::string err;          // all of standard error
    std::string out_has;      // a text standard output must hold ("" none)
    Where where;              // of the file written, or refused
    std::string file;         // its name there
    bool written;             // it holds the run's two records; else the earlier bytes, or nothing
    mode_t mode;              // its permission bits afterwards (0: not checked)
    bool link_stays;          // vekovol.nc is still a link to it
  } cases[] = {
      {"an absolute link to an earlier result on another file system",
       false,
       [](const Workdir& w, const fs::path& o) {
         write_file(o / "res.nc", earlier_result);
         ::chmod((o / "res.nc").c_str(), 0640);
         fs::create_symlink(o / "res.nc", w / "vekovol.nc");
       },
       0, "", "", Where::other, "res.nc", true, 0640, true},
      {"a relative link to a link",
       false,
       [](const Workdir& w, const fs::path&) {
         fs::create_directory(w / "sub");
         write_file(w / "sub" / "res.nc", earlier_result);
         fs::create_symlink("res.nc", w / "sub" / "hop.nc");
         fs::create_symlink("sub/hop.nc", w / "vekovol.nc");
       },
       0, "", "", Where::here, "sub/res.nc", true, 0644, true},
      {"a dangling link: its target is made",
       false, [](const Workdir& w, const fs::path& o) { fs::create_symlink(o / "new.nc", w / "vekovol.nc"); },
       0, "", "", Where::other, "new.nc", true, 0, true},
      {"a dangling link into a missing directory",
       false,
       [](const Workdir& w, const fs::path& o) { fs::create_symlink(o / "none" / "new.nc", w / "vekovol.nc"); },
       1, stop_line, "No such file or directory", Where::other, "none/new.nc", false, 0, true},
      {"a write-protected result of the user's own",
       true,
       [](const Workdir& w, const fs::path&) {
         ::chmod(w.path().c_str(), 0777);
         write_file(w / "vekovol.nc", earlier_result);
         ::chown((w / "vekovol.nc").c_str(), nobody_uid, static_cast<gid_t>(-1));
         ::chmod((w / "vekovol.nc").c_str(), 0444);
       },
       1, stop_line, "Permission denied", Where::here, "vekovol.nc", false, 0444, false},
      {"another user's result",
       true,
       [](const Workdir& w, const fs::path&) {
         ::chmod(w.path().c_str(), 0777);
         write_file(w / "vekovol.nc", earlier_result);
       },
       1, stop_line, "Permission denied", Where::here, "vekovol.nc", false, 0644, false},
      {"a write-protected result, for root, who may write it",
       false,
       [](const Workdir& w, const fs::path&) {
         write_file(w / "vekovol.nc", earlier_result);
         ::chmod((w / "vekovol.nc").c_str(), 0444);
       },
       0, "", "", Where::here, "vekovol.nc", true, 0444, false},
      {"a directory the user cannot write, with a result the user can",
       true,
       [](const Workdir& w, const fs::path&) {
         write_file(w / "vekovol.nc", earlier_result);
         ::chmod((w / "vekovol.nc").c_str(), 0666);
       },
       0, in_place_line, "", Where::here, "vekovol.nc", true, 0666, false},
  };
  for (const auto& c : cases) {
    Workdir w;
    w.pair("", 2);
    ScratchDir other;
    ::chmod(other.path().c_str(), 0777);
    c.setup(w, other.path());
    const fs::path file = (c.where == Where::here ? w.path() : other.path()) / c.file;
    const auto link_text = c.link_stays ? fs::read_symlink(w / "vekovol.nc") : fs::path();
    const bool existed = fs::exists(file);
    const ChildRun r = run_child(w.path(), c.as_nobody);
    ASSERT_TRUE(r.exited) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(r.err, c.err) << c.what;
    if (!c.out_has.empty()) {
      EXPECT_NE(r.out.find("Error return from nf_create for netcdf file vekovol.nc status=REPLACE"), std::string::npos)
          << c.what;
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.what;
      EXPECT_EQ(r.out.find(" ntime iyear"), std::string::npos) << c.what << ": input was read";
    }
    if (c.written) {
      EXPECT_EQ(read_output(file).records, 2u) << c.what;
    } else if (existed) {
      EXPECT_EQ(read_file(file), earlier_result) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.what;
    }
    if (c.mode != 0) {
      EXPECT_EQ(owner_of(file).mode, c.mode) << c.what;
    }
    if (c.link_stays) {
      EXPECT_TRUE(fs::is_symlink(w / "vekovol.nc")) << c.what;
      EXPECT_EQ(fs::read_symlink(w / "vekovol.nc"), link_text) << c.what;
    }
    // Nothing of the run is left beside the file or in the working directory.
    EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{}) << c.what;
    if (fs::exists(file.parent_path())) {
      EXPECT_EQ(names_starting(file.parent_path(), file.filename().string() + "."), std::vector<std::string>{})
          << c.what;
    }
  }
}

// Two runs that would write the same file, whatever names lead them to it, and
// whichever way each writes it: the second is refused before it writes anything
// and the first ends as if alone.
TEST(OutputOwner, TwoRunsWritingOneFileExcludeEachOther) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const struct {
    const char* what;
    std::function<void(const Workdir&, const Workdir&, const fs::path&)> setup;
    bool first_nobody, second_nobody;
    bool second_elsewhere;  // the second run works in the other working directory
    std::string file;       // the file written, "" for vekovol.nc in the first working directory
    std::string err;        // of the second run; @ stands for the other directory
  } cases[] = {
      {"no file yet", [](const Workdir&, const Workdir&, const fs::path&) {}, false, false, false, "",
       "veko2quorl: another run is writing vekovol.nc in this directory\n"},
      {"a dangling link",
       [](const Workdir& w, const Workdir&, const fs::path& o) { fs::create_symlink(o / "t.nc", w / "vekovol.nc"); },
       false, false, false, "t.nc", "veko2quorl: another run is writing vekovol.nc (the file @/t.nc it links to)\n"},
      {"links in two directories to one target",
       [](const Workdir& w, const Workdir& w2, const fs::path& o) {
         write_file(o / "t.nc", earlier_result);
         fs::create_symlink(o / "t.nc", w / "vekovol.nc");
         fs::create_symlink(o / "t.nc", w2 / "vekovol.nc");
       },
       false, false, true, "t.nc", "veko2quorl: another run is writing vekovol.nc (the file @/t.nc it links to)\n"},
      {"a write-protected file",
       [](const Workdir& w, const Workdir&, const fs::path&) {
         write_file(w / "vekovol.nc", earlier_result);
         ::chmod((w / "vekovol.nc").c_str(), 0444);
       },
       false, false, false, "", "veko2quorl: another run is writing vekovol.nc in this directory\n"},
      {"a file written in place, then a run that would replace it",
       [](const Workdir& w, const Workdir&, const fs::path&) {
         write_file(w / "vekovol.nc", earlier_result);
         ::chmod((w / "vekovol.nc").c_str(), 0666);
       },
       true, false, false, "", "veko2quorl: another run is writing vekovol.nc in this directory\n"},
      {"a file being replaced, then a run that would write it in place",
       [](const Workdir& w, const Workdir&, const fs::path&) {
         write_file(w / "vekovol.nc", earlier_result);
         ::chmod((w / "vekovol.nc").c_str(), 0666);
       },
       false, true, false, "", "veko2quorl: another run is writing vekovol.nc in this directory\n"},
  };
  for (const auto& c : cases) {
    Workdir w, w2;
    w.pair("", 2);
    w2.pair("", 2);
    ScratchDir other;
    ::chmod(other.path().c_str(), 0777);
    c.setup(w, w2, other.path());
    const fs::path file = c.file.empty() ? w / "vekovol.nc" : other / c.file;
    const fs::path dir = file.parent_path();
    const std::string base = file.filename().string();
    Child first(w.path(), {.as_nobody = c.first_nobody});
    // Ready once it has made its file: the new one beside the target, or the
    // target itself rewritten in place.
    ASSERT_TRUE(poll_until([&] { return !names_starting(dir, base + ".unfinished-").empty() || is_netcdf(file); }))
        << c.what;
    const std::string during = fs::exists(file) ? read_file(file) : "";
    const ChildRun second = run_child(c.second_elsewhere ? w2.path() : w.path(), c.second_nobody);
    std::string err = c.err;
    if (const auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, other.path().string());
    EXPECT_EQ(second.status, 1) << c.what;
    EXPECT_EQ(second.err, err) << c.what;
    EXPECT_EQ(count(second.out, "Created netcdf file"), 0u) << c.what;
    EXPECT_EQ(fs::exists(file) ? read_file(file) : "", during) << c.what;

    first.send("1\n'nh.dat'\n'sh.dat'\n");
    first.close_input();
    ASSERT_TRUE(first.wait()) << c.what;
    ASSERT_TRUE(first.exited()) << c.what;
    EXPECT_EQ(first.status(), 0) << c.what << first.err();
    EXPECT_EQ(read_output(file).records, 2u) << c.what;
    EXPECT_EQ(names_starting(dir, base + "."), std::vector<std::string>{}) << c.what;
    if (!c.file.empty()) {
      EXPECT_TRUE(fs::is_symlink(w / "vekovol.nc")) << c.what;
    }
  }
}

// A run given the same file with -o from another directory is refused, and the
// message names the file as given, not "this directory".
TEST(OutputOwner, OutputOptionNamingAFileBeingWrittenIsRefused) {
  Workdir w, w2;
  w.pair("", 2);
  w2.pair("", 2);
  Child first(w.path(), {});
  ASSERT_TRUE(poll_until([&] { return !names_starting(w.path(), "vekovol.nc.unfinished-").empty(); }));
  const std::string out = (w / "vekovol.nc").string();
  const auto second =
      testsupport::run_program({testsupport::built_program("veko2quorl").string(), "-o", out, "nh.dat", "sh.dat"}, w2.path(), "");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "veko2quorl: another run is writing " + out + "\n");
  first.send("1\n'nh.dat'\n'sh.dat'\n");
  first.close_input();
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.status(), 0) << first.err();
  EXPECT_EQ(read_output(w / "vekovol.nc").records, 2u);
}

// SIGKILL at any point before the first record: nothing under the output's name
// (nor at a link's target) where there was nothing; what a killed run leaves
// under other names the next run takes over and removes.
TEST(OutputOwner, AKilledRunLeavesNothingAtTheName) {
  const struct {
    const char* what;
    bool link;  // vekovol.nc is a dangling link into another directory
  } cases[] = {{"no file at the name", false}, {"a dangling link", true}};
  for (const auto& c : cases) {
    Workdir w;
    w.pair("", 2);
    ScratchDir other;
    if (c.link) fs::create_symlink(other / "t.nc", w / "vekovol.nc");
    const fs::path file = c.link ? other / "t.nc" : w / "vekovol.nc";
    const fs::path dir = file.parent_path();
    const std::string base = file.filename().string();
    {
      Child k(w.path());
      // Killed while it waits for its list, with its new file made.
      ASSERT_TRUE(poll_until([&] { return !names_starting(dir, base + ".unfinished-").empty(); })) << c.what;
      k.send_signal(SIGKILL);
      ASSERT_TRUE(k.wait(std::chrono::seconds(10)));
      EXPECT_FALSE(k.exited());
    }
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_EQ(fs::is_symlink(w / "vekovol.nc"), c.link) << c.what;
    EXPECT_EQ(names_starting(dir, base + ".").size(), 2u) << c.what;  // its lock and its new file
    const ChildRun next = run_child(w.path(), false);
    EXPECT_EQ(next.status, 0) << c.what << next.err;
    EXPECT_EQ(read_output(file).records, 2u) << c.what;
    EXPECT_EQ(names_starting(dir, base + "."), std::vector<std::string>{}) << c.what;
  }
}

// A second value on a line of the file list is ignored, as list-directed input
// has it; one line on standard error names the first such line and its text, and
// --strict turns the status of a run that would end with 0 into 3.
TEST(FileList, TextAfterAValueIsIgnoredAndReported) {
  Workdir w;
  w.pair("", 2);
  w.pair("x", 2);  // the same times as nh.dat: as an SH file it passes the time test
  const std::string prog = built_program("veko2quorl").string();
  const struct {
    const char* what;
    std::string input;
    int status, strict_status;
    std::string err;
    std::size_t records;
  } cases[] = {
      {"two names on each line", "1\nnh.dat sh.dat\nxnh.dat xsh.dat\n", 0, 3,
       "veko2quorl: ignored text on line 2 of the file list: sh.dat (each value goes on a line of its own; 1 more "
       "line holds ignored text)\n",
       2},
      {"a word after the count", "1 pair\n'nh.dat'\n'sh.dat'\n", 0, 3,
       "veko2quorl: ignored text on line 1 of the file list: pair (each value goes on a line of its own)\n", 2},
      {"two quoted names on a line, the list ending early", "1\n'nh.dat' 'sh.dat'\n", 127, 127,
       "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.", 0},
      {"a closing comma or slash, blanks", "1\n'nh.dat' ,  \n'sh.dat' / the southern file\n", 0, 0, "", 2},
  };
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      std::vector<std::string> argv{prog};
      if (strict) argv.push_back("--strict");
      if (fs::exists(w / "vekovol.nc")) fs::remove(w / "vekovol.nc");
      const RunResult r = testsupport::run_program(argv, w.path(), c.input);
      EXPECT_EQ(r.exit_status, strict ? c.strict_status : c.status) << c.what << "\n" << r.err;
      if (c.status == 127) {
        EXPECT_EQ(first_line(r.err), c.err) << c.what;
        EXPECT_EQ(last_line(r.err),
                  "veko2quorl: ignored text on line 2 of the file list: 'sh.dat' (each value goes on a line of its own)")
            << c.what;
      } else {
        EXPECT_EQ(r.err, c.err) << c.what;
      }
      EXPECT_EQ(read_output(w / "vekovol.nc").records, c.records) << c.what;
    }
  }
}

// A new file that cannot take the name vekovol.nc (here something put a
// directory there while the run waited for its list) is removed after its
// record is written, and what holds the name is left as it was.
TEST(EarlierOutput, ARenameThatFailsRemovesTheNewFile) {
  Workdir w;
  w.pair("", 2);
  Child c(w.path());
  ASSERT_TRUE(poll_until([&] { return has_unfinished(w.path()); }));
  const std::string unfinished = unfinished_outputs(w.path()).at(0);
  std::filesystem::create_directory(w / "vekovol.nc");
  write_file(w / "vekovol.nc" / "kept", "an earlier result\n");
  c.send("1\n'nh.dat'\n'sh.dat'\n");
  c.close_input();
  ASSERT_TRUE(c.wait());
  ASSERT_TRUE(c.exited());
  EXPECT_EQ(c.status(), 1);
  EXPECT_EQ(last_line(c.out()), " cannot rename " + unfinished + " to vekovol.nc: Is a directory");
  EXPECT_EQ(c.err(), "veko2quorl: run stopped while writing record 1 to vekovol.nc (time 1 of 2)\n");
  EXPECT_EQ(unfinished_files(w.path()), std::vector<std::string>{});
  EXPECT_EQ(read_file(w / "vekovol.nc" / "kept"), "an earlier result\n");
}

}  // namespace

namespace {

// Damaged input that the readers pass over: the run converts exactly as it did
// without a word, and now ends with one line that counts each kind and says
// where the first one was. --strict turns the status of such a run into 3.
TEST(Damage, EachKindIsCountedAndPlaced) {
  Workdir w;
  w.pair("", 2);
  w.pair("three", 3);
  const auto nh = w.lines("nh.dat");
  const std::size_t rec2 = record_head(nh, 2);
  const std::size_t row0 = row_head(nh, rec2, 0);
  const std::size_t row5 = row_head(nh, rec2, 5);
  const std::size_t block13_line4 = row5 + 1 + 12 * 4 + 3;
  const std::size_t conobs1 = rec2 + head_to_params + 7;  // after the seven parameter lines
  const std::size_t row_values_line4 = row0 - 5;          // the one-value line of the first list
  ASSERT_EQ(nh[conobs1].substr(0, 3), "CON");
  ASSERT_EQ(nh[row_values_line4].size(), 12u);
  auto with_letter = [&](std::size_t k, std::size_t col) {
    auto v = nh;
    v[k][col] = 'X';
    w.write("bad.dat", join_lines(v, v.size()));
  };
  const std::string prog = built_program("veko2quorl").string();
  const std::string head = "veko2quorl: damaged input: ";
  const auto at = [](std::size_t index) { return " line " + std::to_string(index + 1); };
  const struct {
    const char* what;
    std::size_t line, col;  // where the letter goes in bad.dat; line npos: none
    std::string input;
    std::string damage;
  } cases[] = {
      {"a letter in a gridded block's fourth line", block13_line4, 2, pairs_input({{"bad.dat", "sh.dat"}}),
       "1 gridded row set to zero (first: bad.dat" + at(block13_line4) + ", time 2 of 2, row 5, block 13)"},
      {"a bad observation entry", conobs1, 12, pairs_input({{"bad.dat", "sh.dat"}}),
       "1 observation entry not read (first: bad.dat" + at(conobs1) + ", time 2 of 2)"},
      {"a bad row value", row_values_line4, 3, pairs_input({{"bad.dat", "sh.dat"}}),
       "1 row value list not read (first: bad.dat" + at(row_values_line4) + ", time 2 of 2)"},
      {"a bad parameter line", rec2 + head_to_params, 2, pairs_input({{"bad.dat", "sh.dat"}}),
       "1 parameter line not read (first: bad.dat" + at(rec2 + head_to_params) + ", time 2 of 2)"},
      {"extra NH records", std::string::npos, 0, pairs_input({{"threenh.dat", "sh.dat"}}),
       "1 NH record after the last SH time not read (first: threenh.dat" +
           at(record_head(w.lines("threenh.dat"), 3)) + ")"},
  };
  for (const auto& c : cases) {
    if (c.line != std::string::npos) with_letter(c.line, c.col);
    const RunResult plain = w.convert(c.input);
    const std::string plain_file = read_file(w / "vekovol.nc");
    const RunResult strict = testsupport::run_program({prog, "--strict"}, w.path(), c.input);
    EXPECT_EQ(plain.exit_status, 0) << c.what;
    EXPECT_EQ(strict.exit_status, 3) << c.what;
    EXPECT_EQ(plain.err, head + c.damage + "\n") << c.what;
    EXPECT_EQ(strict.err, plain.err) << c.what;
    // --strict changes nothing but the status.
    EXPECT_EQ(strict.out, plain.out) << c.what;
    EXPECT_TRUE(read_file(w / "vekovol.nc") == plain_file) << c.what;
    EXPECT_EQ(read_output(w / "vekovol.nc").records, 2u) << c.what;
  }
  // The parameter line still has its own line on standard output.
  EXPECT_NE(w.convert("bad.dat", "sh.dat").out.find(" Error in readin sw params, setting to 0"), std::string::npos);

  // A conobs entry spans two lines: damaged in both it counts once, placed at its
  // first line; damaged in its second line only, placed there.
  const struct {
    std::vector<std::size_t> lines;
    std::size_t first;
  } entry_cases[] = {{{conobs1, conobs1 + 1}, conobs1}, {{conobs1 + 1}, conobs1 + 1}};
  for (const auto& c : entry_cases) {
    auto v = nh;
    for (std::size_t k : c.lines) v[k][12] = 'X';
    w.write("bad.dat", join_lines(v, v.size()));
    const RunResult r = w.convert("bad.dat", "sh.dat");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, head + "1 observation entry not read (first: bad.dat" + at(c.first) + ", time 2 of 2)\n");
  }

  // Several kinds in one run: counted per kind, in a fixed order, each with its first place.
  auto v = nh;
  v[block13_line4][2] = 'X';
  v[block13_line4 + 4][2] = 'X';  // the fourth line of block 14
  v[conobs1][12] = 'X';
  w.write("bad.dat", join_lines(v, v.size()));
  const RunResult r = w.convert("bad.dat", "sh.dat");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, head + "2 gridded rows set to zero (first: bad.dat" + at(block13_line4) +
                       ", time 2 of 2, row 5, block 13); 1 observation entry not read (first: bad.dat" +
                       at(conobs1) + ", time 2 of 2)\n");
}

// A run that ends for another reason reports the damage it met before, after
// its own lines, and keeps its own status under --strict.
TEST(Damage, FailedRunKeepsItsStatusAndReportsTheDamage) {
  Workdir w;
  w.pair("", 3);
  w.pair("late", 3, "2001-07-14T06:45");
  auto nh = w.lines("nh.dat");
  const std::size_t line4 = row_head(nh, record_head(nh, 2), 0) + 1 + 3;  // block 1 of row 0, fourth line
  ASSERT_LT(line4, nh.size());
  nh[line4][2] = 'X';
  w.write("bad.dat", join_lines(nh, nh.size()));
  // Record 3 of the SH file is a quarter of an hour late.
  auto sh = w.lines("sh.dat");
  const auto late = w.lines("latesh.dat");
  sh[record_head(sh, 3)] = late[record_head(late, 3)];
  w.write("badsh.dat", join_lines(sh, sh.size()));
  const std::string input = pairs_input({{"bad.dat", "badsh.dat"}});
  for (const bool strict : {false, true}) {
    std::vector<std::string> argv{built_program("veko2quorl").string()};
    if (strict) argv.push_back("--strict");
    const RunResult r = testsupport::run_program(argv, w.path(), input);
    EXPECT_EQ(r.exit_status, 1) << strict;
    const auto err = split_lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_TRUE(err[0].starts_with(stopped + " while comparing the times of bad.dat")) << err[0];
    EXPECT_EQ(err[1], "veko2quorl: damaged input: 1 gridded row set to zero (first: bad.dat line " +
                          std::to_string(line4 + 1) + ", time 2 of 3, row 0, block 1)");
  }
}

}  // namespace
