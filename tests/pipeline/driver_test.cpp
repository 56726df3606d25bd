// Whole runs of the converter on generated input: pair and time loops, the
// NH/SH time test, the output file, and how each failure ends the run.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <regex>
#include <string>
#include <vector>

#include "pipeline/veko2quorl.hpp"
#include "pipeline/converter_dir.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::count;
using testsupport::pairs_input;
using testsupport::read_output;
using testsupport::RunResult;
using testsupport::ScratchDir;

using Workdir = testsupport::ConverterDir;

// The line (from 1) of `file` that starts with `head`, 0 if none.
std::size_t line_of(const std::filesystem::path& file, const std::string& head) {
  const std::string text = testsupport::read_file(file);
  std::size_t line = 1;
  for (std::size_t b = 0; b < text.size(); ++line) {
    if (text.compare(b, head.size(), head) == 0) return line;
    const std::size_t e = text.find('\n', b);
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return 0;
}

TEST(Fday, Examples) {
  const struct {
    int y, mo, d, h, mi;
    double expected;
  } cases[] = {{2001, 1, 1, 0, 0, 1.0},    {2001, 1, 1, 12, 0, 1.5},   {2004, 3, 1, 12, 0, 61.5},
               {1900, 3, 1, 12, 0, 61.5},  {2100, 3, 1, 12, 0, 61.5},  {2001, 3, 1, 12, 0, 60.5},
               {2004, 12, 31, 0, 0, 366.0}, {2001, 12, 31, 0, 0, 365.0}, {2004, 2, 29, 0, 0, 60.0}};
  for (const auto& c : cases)
    EXPECT_EQ(pipeline::fday(c.y, c.mo, c.d, c.h, c.mi), c.expected) << c.y << "-" << c.mo << "-" << c.d;
  EXPECT_NEAR(pipeline::fday(2001, 4, 10, 11, 59), 100.4993, 5e-5);
  EXPECT_NEAR(pipeline::fday(2001, 4, 10, 12, 1), 100.5007, 5e-5);
}

// The time test's bin of a time: its hundredths of a day rounded to single
// precision, then truncated. At the boundary minutes the hundredths fall a hair
// short of a whole number in double arithmetic and the rounding lifts them onto it.
TEST(TimeBin, HundredthsOfADayInSinglePrecision) {
  const struct {
    int y, mo, d, h, mi;
    int bin;
  } cases[] = {
      {2001, 1, 1, 3, 35, 114},       // 114.93
      {2001, 1, 1, 3, 36, 115},       // 114.99999999999999
      {2001, 1, 1, 3, 40, 115},       // 115.28
      {2001, 1, 1, 13, 12, 155},      // 154.99999999999997
      {2001, 3, 5, 2, 24, 6410},      // 6409.999999999999
      {2004, 3, 4, 2, 24, 6410},      // the same day of a leap year
      {2001, 11, 23, 15, 36, 32765},  // 32764.999999999996
      {2001, 7, 14, 12, 0, 19550},    // 19550 exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(pipeline::time_bin(pipeline::fday(c.y, c.mo, c.d, c.h, c.mi)), c.bin)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
}

TEST(Converter, TwoPairsMakeOneSeries) {
  Workdir w;
  w.pair("a", 3, "2001-07-14T06:30");
  w.pair("b", 2, "2001-07-15T00:00");
  auto r = w.convert(pairs_input({{"anh.dat", "ash.dat"}, {"bnh.dat", "bsh.dat"}}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Start-up lines first, then per pair two header reports, then per time the NH and SH echoes.
  std::regex order(
      "\n-{72}\nRDMAG: read magnetic field data file:\n nf_open istat=            0 +[0-9]+\n"
      "Completed read of magnetic field data file.\n-{72}\n\nCreated netcdf file vekovol.nc ncid= *[0-9]+\n"
      "( MCOEF [^\n]*\n[^\n]*VEKO: ihsoln[^\n]*\n){2}"
      "(    [1-3] 2001  7 14[^\n]*\n sa vsw[^\n]*\n){6}"
      "( MCOEF [^\n]*\n[^\n]*VEKO: ihsoln[^\n]*\n){2}"
      "(    [12] 2001  7 15[^\n]*\n sa vsw[^\n]*\n){4}");
  EXPECT_TRUE(std::regex_match(r.out, order)) << r.out;
  auto out = read_output(w / "vekovol.nc");
  ASSERT_TRUE(out.ok);
  ASSERT_EQ(out.ftime.size(), 5u);
  EXPECT_EQ(out.ftime[0], pipeline::fday(2001, 7, 14, 6, 30));
  EXPECT_EQ(out.ftime[2], pipeline::fday(2001, 7, 14, 6, 40));
  EXPECT_EQ(out.ftime[3], pipeline::fday(2001, 7, 15, 0, 0));  // record 4: first time of the second pair
  EXPECT_EQ(out.ftime[4], pipeline::fday(2001, 7, 15, 0, 5));
}

TEST(Converter, NoPairsGiveADefinedEmptyFile) {
  for (const char* input : {"0\n", "/\n"}) {
    Workdir w;
    auto r = w.convert(input);
    EXPECT_EQ(r.exit_status, 0) << input << r.err;
    auto out = read_output(w / "vekovol.nc");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.ftime.size(), 0u);
  }
}

TEST(Converter, ShHeaderCountDrivesTheLoop) {
  Workdir w;
  w.pair("long", 3);
  w.pair("short", 2);
  // SH announces 2 times: the third NH record is never read.
  auto r = w.convert(pairs_input({{"longnh.dat", "shortsh.dat"}}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_output(w / "vekovol.nc").ftime.size(), 2u);
  // SH announces 3 but NH holds 2: the NH file ends, the run ends with the input failure,
  // and the two records already written stay readable.
  r = w.convert(pairs_input({{"shortnh.dat", "longsh.dat"}}));
  EXPECT_EQ(r.exit_status, 127);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "veko2quorl-F-217/formatted read/unit=50/attempt to read past end of file.");
  EXPECT_NE(r.err.find(" File name = shortnh.dat    formatted, sequential access   record = "), std::string::npos);
  EXPECT_NE(r.err.find(" In source file rdveko.cpp, at line number "), std::string::npos);
  auto out = read_output(w / "vekovol.nc");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.ftime.size(), 2u);
}

// The records of a time convert when their times fall in the same hundredth of a day.
TEST(Converter, TimeTestPassesTimesInOneHundredthOfADay) {
  Workdir w;
  w.pair("n12", 1, "2001-04-10T12:00");
  w.pair("s12", 1, "2001-04-10T12:10", 2);
  auto r = w.convert(pairs_input({{"n12nh.dat", "s12sh.dat"}}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_output(w / "vekovol.nc").ftime.size(), 1u);
}

// Two minutes apart but on either side of a boundary: the run stops with both times
// on standard output, and the records of the pair before stay in vekovol.nc.
TEST(Converter, TimeMismatchStopsWithBothTimesAndKeepsEarlierRecords) {
  Workdir w;
  w.pair("n12", 1, "2001-04-10T12:00");
  w.pair("s12", 1, "2001-04-10T12:10", 2);
  w.pair("n11", 1, "2001-04-10T11:59");
  w.pair("s12b", 1, "2001-04-10T12:01", 2);
  auto r = w.convert(pairs_input({{"n12nh.dat", "s12sh.dat"}, {"n11nh.dat", "s12bsh.dat"}}));
  EXPECT_EQ(r.exit_status, 1);
  std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last, " NH ftime != SH ftime    100.4993055555556         100.5006944444444     \n");
  // The notice names both files and the lines of the two record heads.
  EXPECT_EQ(r.err,
            "veko2quorl: run stopped while comparing the times of n11nh.dat at line 40 and s12bsh.dat at line 40 "
            "(time 1 of 1)\n");
  auto out = read_output(w / "vekovol.nc");
  EXPECT_TRUE(out.ok);  // closed on the way out, with the record of the first pair
  EXPECT_EQ(out.ftime.size(), 1u);
}

// Records of other lengths: the mismatch at time 2 lies at another line in each
// file, and the notice names each.
TEST(Converter, TimeMismatchNoticeNamesTheLineOfEachRecordHead) {
  Workdir w;
  w.pair("c5", 3, "2001-04-10T12:00", 1, {"--cadence", "5"});
  w.pair("c20", 3, "2001-04-10T12:00", 2, {"--cadence", "20", "--nconobs", "40"});
  const std::size_t nh_line = line_of(w / "c5nh.dat", "   2 2001  4 10 12  5");
  const std::size_t sh_line = line_of(w / "c20sh.dat", "   2 2001  4 10 12 20");
  ASSERT_GT(nh_line, 0u);
  ASSERT_GT(sh_line, nh_line);
  auto r = w.convert(pairs_input({{"c5nh.dat", "c20sh.dat"}}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "veko2quorl: run stopped while comparing the times of c5nh.dat at line " + std::to_string(nh_line) +
                       " and c20sh.dat at line " + std::to_string(sh_line) + " (time 2 of 3)\n");
  EXPECT_EQ(read_output(w / "vekovol.nc").ftime.size(), 1u);
}

TEST(Converter, NoStopMessageSilencesTheTimeMismatchNotice) {
  Workdir w;
  w.pair("c5", 3, "2001-04-10T12:00", 1, {"--cadence", "5"});
  w.pair("c20", 3, "2001-04-10T12:00", 2, {"--cadence", "20"});
  auto r = testsupport::run_program({built_program("veko2quorl").string()}, w.path(),
                                    pairs_input({{"c5nh.dat", "c20sh.dat"}}), {"NO_STOP_MESSAGE=1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(" NH ftime != SH ftime    100.5034722222222         100.5138888888889     \n"))
      << r.out;
}

// 03:36 on day 1 is 114.99999999999999 hundredths of a day in double arithmetic,
// but bin 115 as the single-precision hundredths have it: it fails against 03:35
// (bin 114) and passes against 03:40 (bin 115), with either file as NH.
TEST(Converter, TimeTestAtABinBoundary) {
  Workdir w;
  w.pair("t0336", 1, "2001-01-01T03:36");
  w.pair("t0335", 1, "2001-01-01T03:35", 2);
  w.pair("t0340", 1, "2001-01-01T03:40", 2);
  const struct {
    const char* nh;
    const char* sh;
    int status;
  } cases[] = {
      {"t0336nh.dat", "t0335sh.dat", 1},
      {"t0335nh.dat", "t0336sh.dat", 1},
      {"t0336nh.dat", "t0340sh.dat", 0},
      {"t0340nh.dat", "t0336sh.dat", 0},
  };
  for (const auto& c : cases) {
    const auto r = w.convert(pairs_input({{c.nh, c.sh}}));
    EXPECT_EQ(r.exit_status, c.status) << c.nh << " " << c.sh << "\n" << r.err;
    EXPECT_EQ(r.out.find("NH ftime != SH ftime") != std::string::npos, c.status != 0) << c.nh << " " << c.sh;
  }
}

// A null value or a slash for a name keeps the name of the pair before: here the
// NH file holds both pairs one after the other, so reading goes on where it was.
TEST(Converter, NullNameKeepsThePreviousName) {
  Workdir w;
  w.pair("a", 3, "2001-07-14T06:30");
  w.pair("b", 2, "2001-07-15T00:00");
  testsupport::write_file(w / "both.dat",
                          testsupport::read_file(w / "anh.dat") + testsupport::read_file(w / "bnh.dat"));
  for (const char* keep : {",", "/"}) {
    auto r = w.convert(std::string("2\n'both.dat'\n'ash.dat'\n") + keep + "\n'bsh.dat'\n");
    EXPECT_EQ(r.exit_status, 0) << keep << "\n" << r.err;
    auto out = read_output(w / "vekovol.nc");
    ASSERT_EQ(out.ftime.size(), 5u) << keep;
    EXPECT_EQ(out.ftime[2], pipeline::fday(2001, 7, 14, 6, 40)) << keep;
    EXPECT_EQ(out.ftime[3], pipeline::fday(2001, 7, 15, 0, 0)) << keep;
  }
}

TEST(Converter, OpenFailures) {
  Workdir w;
  w.pair("", 1);
  w.pair("x", 1);
  std::filesystem::create_directory(w / "sub");
  std::filesystem::copy_file(w / "nh.dat", w / "sub" / "nh.dat");
  const std::string quote_hint = "quote names that hold a slash, blank or comma\n";
  const std::string crlf_hint = "the file list has CR-LF line ends; convert it with dos2unix\n";
  const std::string early_hint =
      "the file list ended before the count of pairs was reached: each name goes on a line of its own, and the "
      "count says how many pairs follow\n";
  const auto same_file_hint = [](const std::string& name) {
    return name + " is the file already open on unit 50, so reading went on from where the earlier pair stopped\n";
  };
  const std::string past_end_50 = "veko2quorl-F-217/formatted read/unit=50/attempt to read past end of file.";
  std::filesystem::create_symlink("nh.dat", w / "link.dat");
  std::filesystem::create_hard_link(w / "nh.dat", w / "hard.dat");
  const struct {
    std::string input;
    std::string first_err_line;
    std::string hint;     // the line after the three-line report, if any
    std::string ignored = "";  // the text a list read left on its line, named in the last line
  } cases[] = {
      {"1\n'nh.dat'\n'missing.dat'\n", "veko2quorl-F-209/OPEN/unit=51/'OLD' specified for file which does not exist.",
       ""},
      {"1\n'nh.dat'\n'nh.dat'\n", "veko2quorl-F-207/OPEN/unit=51/file is already connected to another unit.", ""},
      // The SH name of the first pair is the NH name of the second.
      {"2\n'nh.dat'\n'sh.dat'\n'sh.dat'\n'xsh.dat'\n",
       "veko2quorl-F-207/OPEN/unit=50/file is already connected to another unit.", ""},
      // Unquoted, a path is cut at its slash and names the directory.
      {"1\nsub/nh.dat\n'sh.dat'\n", "veko2quorl-F-210/OPEN/unit=50/file cannot be opened for reading.", quote_hint},
      // Unquoted, a name is cut at a blank or a comma.
      {"1\n'nh.dat'\nmy sh.dat\n", "veko2quorl-F-209/OPEN/unit=51/'OLD' specified for file which does not exist.",
       quote_hint, "line 3 of the file list: sh.dat"},
      {"1\nnh,1.dat\n'sh.dat'\n", "veko2quorl-F-209/OPEN/unit=50/'OLD' specified for file which does not exist.",
       quote_hint, "line 2 of the file list: 1.dat"},
      // Unquoted names with CR-LF line ends keep the CR.
      {"1\nnh.dat\r\nsh.dat\r\n", "veko2quorl-F-209/OPEN/unit=50/'OLD' specified for file which does not exist.",
       crlf_hint},
      // The list ends before the count is reached.
      {"1\n'nh.dat'\n", "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.", early_hint},
      {"1\n'nh.dat' 'sh.dat'\n", "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.",
       early_hint, "line 2 of the file list: 'sh.dat'"},
      {"2\n'nh.dat'\n'sh.dat'\n", "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.",
       early_hint},
      // Unquoted, an absolute path is cut to nothing at its first slash.
      {"1\n" + (w / "nh.dat").string() + "\n'sh.dat'\n", "veko2quorl-F-211/OPEN/unit=50/invalid file name.",
       quote_hint},
      // ... and in a later pair the slash keeps the name before: the file open on the unit.
      {"2\n'nh.dat'\n'sh.dat'\n" + (w / "nh.dat").string() + "\n'xsh.dat'\n", past_end_50, quote_hint},
      // The file already open on unit 50, named again: the same day listed twice, a link.
      {"2\n'nh.dat'\n'sh.dat'\n'nh.dat'\n'xsh.dat'\n", past_end_50, same_file_hint("nh.dat")},
      {"2\n'nh.dat'\n'sh.dat'\n'link.dat'\n'xsh.dat'\n", past_end_50, same_file_hint("link.dat")},
      {"2\n'nh.dat'\n'sh.dat'\n'hard.dat'\n'xsh.dat'\n", past_end_50, same_file_hint("hard.dat")},
  };
  for (const auto& c : cases) {
    auto r = w.convert(c.input);
    EXPECT_EQ(r.exit_status, 127) << c.input;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_err_line) << c.input;
    const std::string ignored =
        c.ignored.empty() ? "" : "veko2quorl: ignored text on " + c.ignored + " (each value goes on a line of its own)\n";
    EXPECT_EQ(count(r.err, "\n"), (c.hint.empty() ? 3u : 4u) + (ignored.empty() ? 0u : 1u)) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.hint + ignored)) << r.err;
    // Only a list whose first pair is good gets past the first record; the others leave no file.
    EXPECT_EQ(std::filesystem::exists(w / "vekovol.nc"), c.input.starts_with("2\n'nh.dat'\n'sh.dat'\n")) << c.input;
    std::filesystem::remove(w / "vekovol.nc");
  }
  // Quoted, the same path is found.
  auto r = w.convert("1\n'sub/nh.dat'\n'sh.dat'\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// A name longer than the 120 characters it is held in is refused, not cut: the
// run stops before the pair's files are opened, and an earlier output stays.
TEST(Converter, NameLongerThan120CharactersStops) {
  Workdir w;
  w.pair("", 1);
  const std::string name_120 = std::string(114, 'n') + "nh.dat";
  const std::string name_121 = "n" + name_120;
  std::filesystem::copy_file(w / "nh.dat", w / name_120);
  std::filesystem::copy_file(w / "nh.dat", w / name_121);
  // 120 characters fit.
  auto fits = w.convert(name_120, "sh.dat");
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  const std::string converted = testsupport::read_file(w / "vekovol.nc");
  for (const auto& [nh, sh] : std::vector<std::pair<std::string, std::string>>{{name_121, "sh.dat"},
                                                                                {"nh.dat", name_121}}) {
    auto r = w.convert(nh, sh);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "veko2quorl: a file name is longer than 120 characters: " + name_121 + "\n");
    EXPECT_EQ(count(r.out, "VEKO: ihsoln"), 0u);  // no file of the pair was opened
    EXPECT_TRUE(testsupport::read_file(w / "vekovol.nc") == converted);
  }
}

TEST(Converter, MissingCoordinateFileStopsBeforeTheOutputExists) {
  ScratchDir dir;
  auto r = testsupport::run_program({built_program("veko2quorl").string()}, dir.path(), "0\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "nc_rdmag\n");
  EXPECT_NE(r.out.find(">>> nc_rdmag: error opening netcdf mag data file QWAN.data.magdat.nc"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "vekovol.nc"));
}

TEST(Converter, UncreatableOutputStopsAtOnce) {
  Workdir w;
  w.pair("", 1);
  std::filesystem::create_directory(w / "vekovol.nc");  // a directory cannot be replaced by the file
  auto r = w.convert(pairs_input({{"nh.dat", "sh.dat"}}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error return from nf_create for netcdf file vekovol.nc status=REPLACE"), std::string::npos);
  EXPECT_EQ(count(r.out, " ntime iyear"), 0u);  // no input was read
}

TEST(Converter, HeaderForOtherGridSizesStopsAfterItsEcho) {
  Workdir w;
  w.pair("", 2);
  std::string nh = testsupport::read_file(w / "nh.dat");
  nh.replace(nh.find('\n') - 4, 4, "  37");  // lonmx 37
  testsupport::write_file(w / "nh.dat", nh);
  auto r = w.convert(pairs_input({{"nh.dat", "sh.dat"}}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(count(r.out, "VEKO: ihsoln"), 1u);
  EXPECT_NE(r.out.rfind("  37 1.67 VEKO: ihsoln"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(" dth(deg)\n")) << r.out;  // the echo is the last line
  EXPECT_EQ(r.err, "veko2quorl: run stopped while reading nh.dat at line 1 (header)\n");
  EXPECT_FALSE(std::filesystem::exists(w / "vekovol.nc"));  // the stop came before the first record
}

}  // namespace
