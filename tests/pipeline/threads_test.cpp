// Whole runs with the SH records parsed in a thread of their own, and with
// compressed input files: the same standard output, standard error, exit status
// and vekovol.nc as one thread reading plain text, whatever the timing, for
// clean input and for a fault in either hemisphere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/converter_dir.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::split_lines;
using Workdir = testsupport::ConverterDir;

// Everything a run leaves.
struct Outcome {
  int exit_status = -1;
  std::string out, err, nc;  // nc: vekovol.nc, or "(none)"
  bool operator==(const Outcome&) const = default;
};

Outcome run_list(const Workdir& w, const std::string& list, std::vector<std::string> args) {
  std::filesystem::remove(w / "vekovol.nc");
  args.insert(args.begin(), built_program("veko2quorl").string());
  const auto r = run_program(args, w.path(), list);
  const bool has_nc = std::filesystem::exists(w / "vekovol.nc");
  return {r.exit_status, r.out, r.err, has_nc ? read_file(w / "vekovol.nc") : "(none)"};
}

Outcome run(const Workdir& w, const std::string& nh, const std::string& sh, std::vector<std::string> args) {
  return run_list(w, "1\n'" + nh + "'\n'" + sh + "'\n", std::move(args));
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Index (from 0) of the head line of record `n` (from 1) of a generated file.
std::size_t record_head(const std::vector<std::string>& lines, int n) {
  char head[16];
  std::snprintf(head, sizeof head, "%4d", n);
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].size() == 41 && lines[k].compare(0, 4, head) == 0) return k;
  return lines.size();
}

// The line `offset` lines after the head of row `row` of record `n`.
std::size_t row_line(const std::vector<std::string>& lines, int n, int row, std::size_t offset) {
  char h[8];
  std::snprintf(h, sizeof h, "%3d", row);
  for (std::size_t k = record_head(lines, n) + 1; k < lines.size(); ++k)
    if (lines[k].size() == 10 && lines[k].compare(0, 3, h) == 0) return k + offset;
  return lines.size();
}

// Faults in either file of a three-time pair, each run with one thread and with
// two (twice, for other timings): every run leaves exactly the same. A fault in
// the NH record of a time comes before anything of the SH record that the other
// thread has read by then.
TEST(Threads, SameRunWithOneThreadOrTwo) {
  Workdir w;
  w.pair("", 3);
  const auto nh = w.lines("nh.dat"), sh = w.lines("sh.dat");
  ASSERT_LT(row_line(nh, 3, 7, 1), nh.size());
  ASSERT_LT(row_line(sh, 3, 7, 1), sh.size());
  auto with = [](std::vector<std::string> v, std::size_t k, const std::string& text) {
    v.at(k) = text;
    return join(v);
  };
  auto cut = [](const std::vector<std::string>& v, std::size_t keep) {
    return join(std::vector<std::string>(v.begin(), v.begin() + static_cast<long>(keep)));
  };
  const std::size_t nh_row = row_line(nh, 2, 4, 0), sh_row = row_line(sh, 2, 4, 0);
  const struct {
    const char* what;
    std::string nh, sh;  // empty: the clean file
    int exit_status;
  } cases[] = {
      {"clean", "", "", 0},
      {"NH row out of step", with(nh, nh_row, "  9" + nh[nh_row].substr(3)), "", 1},
      {"SH row out of step", "", with(sh, sh_row, "  9" + sh[sh_row].substr(3)), 1},
      {"both rows out of step", with(nh, nh_row, "  9" + nh[nh_row].substr(3)),
       with(sh, sh_row, "  9" + sh[sh_row].substr(3)), 1},
      {"NH ends early", cut(nh, record_head(nh, 3)), "", 127},
      {"SH ends early", "", cut(sh, record_head(sh, 3)), 127},
      {"SH ends inside a record", "", cut(sh, record_head(sh, 2) + 30), 1},
      {"SH letter in a field", "", with(sh, row_line(sh, 3, 7, 1), "  X" + sh[row_line(sh, 3, 7, 1)].substr(3)), 1},
      {"damage passed over in both",
       with(nh, row_line(nh, 3, 5, 4), "  X" + nh[row_line(nh, 3, 5, 4)].substr(3)),
       with(sh, row_line(sh, 1, 2, 4), "  X" + sh[row_line(sh, 1, 2, 4)].substr(3)), 0},
      // The day of the month, columns 13-15, from 14 to 19.
      {"SH time differs", "", with(sh, record_head(sh, 2), sh[record_head(sh, 2)].substr(0, 14) + "9" +
                                                            sh[record_head(sh, 2)].substr(15)), 1},
  };
  for (const auto& c : cases) {
    w.write("a.dat", c.nh.empty() ? join(nh) : c.nh);
    w.write("b.dat", c.sh.empty() ? join(sh) : c.sh);
    const Outcome one = run(w, "a.dat", "b.dat", {"--threads", "1"});
    EXPECT_EQ(one.exit_status, c.exit_status) << c.what << "\n" << one.err;
    if (c.exit_status != 0) {
      EXPECT_FALSE(one.err.empty()) << c.what;
    }
    for (int again = 0; again < 2; ++again)
      EXPECT_EQ(run(w, "a.dat", "b.dat", {"--threads=2"}), one) << c.what;
    EXPECT_EQ(run(w, "a.dat", "b.dat", {}), one) << c.what << " (default threads)";
  }
}

// Runs of several pairs: the readers never read past a pair's last time, so the
// next pair starts where one thread would start it, also when its NH file is
// the one already open and goes on, and when it fails at once.
TEST(Threads, SeveralPairsAsWithOneThread) {
  Workdir w;
  w.pair("", 3);
  w.pair("x", 5);                             // NH records beyond the 3 SH times of sh.dat
  w.pair("p2", 2, "2001-07-14T06:45", 2);    // the two times after those of sh.dat
  auto sh2 = w.lines("p2sh.dat");
  const std::size_t head = record_head(sh2, 1);
  ASSERT_LT(head + 3, sh2.size());
  sh2.at(head + 3) = "  X" + sh2[head + 3].substr(3);
  w.write("bad2sh.dat", join(sh2));
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pairs;
    int exit_status;
  } cases[] = {
      {"two pairs", {{"nh.dat", "sh.dat"}, {"p2nh.dat", "p2sh.dat"}}, 0},
      {"NH longer than SH", {{"xnh.dat", "sh.dat"}, {"p2nh.dat", "p2sh.dat"}}, 0},
      {"NH file named again", {{"xnh.dat", "sh.dat"}, {"xnh.dat", "p2sh.dat"}}, 1},
      {"fault in the second pair's first time", {{"nh.dat", "sh.dat"}, {"p2nh.dat", "bad2sh.dat"}}, 127},
  };
  for (const auto& c : cases) {
    const std::string list = testsupport::pairs_input(c.pairs);
    const Outcome one = run_list(w, list, {"--threads", "1"});
    EXPECT_EQ(one.exit_status, c.exit_status) << c.what << "\n" << one.err;
    EXPECT_EQ(run_list(w, list, {"--threads", "2"}), one) << c.what;
  }
}

TEST(Threads, OptionTakesAWholeNumber) {
  Workdir w;
  for (const char* bad : {"0", "two", "", "-1", "2x"}) {
    const auto r = run_program({built_program("veko2quorl").string(), "--threads", bad}, w.path());
    EXPECT_EQ(r.exit_status, 2) << bad;
    EXPECT_EQ(split_lines(r.err).at(0),
              "veko2quorl: --threads takes a whole number of 1 or more, not '" + std::string(bad) + "'");
    EXPECT_FALSE(std::filesystem::exists(w / "vekovol.nc"));
  }
}

// A compressor's command line, to standard output.
void compress(const Workdir& w, const std::string& tool, const std::string& in, const std::string& out) {
  const auto r = run_program({"/bin/sh", "-c", tool + " -c < \"$0\" > \"$1\"", in, out}, w.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// A day from gzip and zstd files, named as such or not, converts to the very
// bytes of the plain day, with one thread or two.
TEST(Compressed, DayAsFromItsText) {
  Workdir w;
  w.pair("", 3);
  const Outcome plain = run(w, "nh.dat", "sh.dat", {"--threads", "1"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  compress(w, "gzip -6", "nh.dat", "nh.dat.gz");
  compress(w, "gzip -1", "sh.dat", "sh.dat.gz");
  compress(w, "zstd -q -19", "nh.dat", "nh.dat.zst");
  compress(w, "zstd -q -3", "sh.dat", "sh-zstd.dat");
  const struct {
    const char *nh, *sh;
  } pairs[] = {{"nh.dat.gz", "sh.dat.gz"}, {"nh.dat.zst", "sh-zstd.dat"}, {"nh.dat.gz", "sh.dat"},
               {"nh.dat", "sh-zstd.dat"}};
  for (const auto& p : pairs)
    for (const char* threads : {"1", "2"})
      EXPECT_EQ(run(w, p.nh, p.sh, {"--threads", threads}), plain) << p.nh << " " << p.sh << " threads " << threads;
}

// A damaged archive ends the run with the library's reason, the file and the
// line of its text reached; a bzip2 file is refused with the commands that
// convert it. Both before the pair's first record: no vekovol.nc.
TEST(Compressed, DamagedArchiveAndFormNotRead) {
  Workdir w;
  w.pair("", 2);
  compress(w, "gzip -6", "sh.dat", "sh.dat.gz");
  std::string gz = read_file(w / "sh.dat.gz");
  gz.resize(gz.size() / 2);  // cut in the middle of the first record
  w.write("cut.gz", gz);
  w.write("sh.dat.bz2", "BZh91AY&SY" + std::string(200, '\1'));
  for (const char* threads : {"1", "2"}) {
    const Outcome cut = run(w, "nh.dat", "cut.gz", {"--threads", threads});
    EXPECT_EQ(cut.exit_status, 127) << cut.err;
    const auto err = split_lines(cut.err);
    ASSERT_GE(err.size(), 3u) << cut.err;
    EXPECT_EQ(err[0],
              "veko2quorl-F-256/formatted read/unit=51/compressed input is damaged: gzip: the stream ends early "
              "(the file is cut short).");
    EXPECT_TRUE(err[1].starts_with(" File name = cut.gz    formatted, sequential access   record = ")) << err[1];
    EXPECT_EQ(cut.nc, "(none)");

    const Outcome bz = run(w, "nh.dat", "sh.dat.bz2", {"--threads", threads});
    EXPECT_EQ(bz.exit_status, 127) << bz.err;
    const auto bz_err = split_lines(bz.err);
    ASSERT_EQ(bz_err.size(), 4u) << bz.err;
    EXPECT_EQ(bz_err[0], "veko2quorl-F-257/formatted read/unit=51/input compressed in a form that is not read: bzip2.");
    EXPECT_EQ(bz_err[3], "convert it to zstd with: bzip2 -dc 'sh.dat.bz2' | zstd -19 -o 'sh.dat.zst' (or to plain "
                         "text with: bunzip2 'sh.dat.bz2')");
    EXPECT_EQ(bz.nc, "(none)");
  }
}

}  // namespace
