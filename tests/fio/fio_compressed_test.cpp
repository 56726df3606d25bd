// Compressed input files: gzip and zstd files read as their text, known by their
// first bytes whatever their names, with a thread ahead and without; damaged
// and cut streams, and the forms that are not read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_compressed.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::ScratchDir;
using testsupport::write_file;

// Lines of 37 values in the E12.4 form, ten to a line, after a short head line,
// `blocks` times: more than the read buffer and the blocks ahead hold for large counts.
std::string text_of(int blocks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> digit(0, 9999), ex(0, 12);
  std::string t;
  char field[16];
  for (int b = 0; b < blocks; ++b) {
    std::snprintf(field, sizeof field, "%4d%6d\n", b + 1, b % 31);
    t += field;
    for (int i = 0; i < 37; ++i) {
      std::snprintf(field, sizeof field, "  0.%04dE%c%02d", digit(rng), rng() & 1 ? '+' : '-', ex(rng));
      t += field;
      if (i % 10 == 9 || i == 36) t += '\n';
    }
  }
  return t;
}

// Compresses `plain` in `dir` with the command line tool, into `name`.
void compress(const ScratchDir& dir, const std::string& tool, const std::string& plain, const std::string& name) {
  const auto r = run_program({"/bin/sh", "-c", tool + " -c < \"$0\" > \"$1\"", plain, name}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << tool << ": " << r.err;
}

// Everything a file gives to statements: per block its head and values, the
// line count and offset after it.
struct Reading {
  std::vector<int> heads;
  std::vector<double> values;
  std::vector<long> lines;
  std::vector<long long> offsets;
  bool operator==(const Reading&) const = default;
};

Reading read_all(const std::string& path, bool ahead, int blocks) {
  fio::Io io("");
  io.set_decompress_ahead(ahead);
  io.open(50, path);
  Reading r;
  std::vector<double> row(37);
  for (int b = 0; b < blocks; ++b) {
    int n = 0, k = 0;
    io.read(50, "(I4,I6)", {n, k});
    io.read(50, "(10E12.4)", {std::span<double>(row)});
    r.heads.insert(r.heads.end(), {n, k});
    r.values.insert(r.values.end(), row.begin(), row.end());
    r.lines.push_back(io.unit_records(50));
    r.offsets.push_back(io.unit_offset(50));
  }
  return r;
}

// The report of a read that fails, empty if it does not.
std::string failed_read(fio::Io& io, int unit, int reads, bool with_status) {
  try {
    std::vector<double> row(37);
    for (int k = 0; k < reads; ++k) {
      int n = 0, st = 0;
      io.read(unit, "(I4)", {n}, with_status ? &st : nullptr);
      io.read(unit, "(10E12.4)", {std::span<double>(row)}, with_status ? &st : nullptr);
    }
  } catch (const fio::RunEnd& e) {
    EXPECT_EQ(e.exit_status, fio::exit_io_failure);
    return e.text;
  }
  return "";
}

// zstd at its default level: the level changes nothing the reader is given, and
// -19 takes a second per megabyte (threads_test reads a day compressed at -19).
const struct Form {
  const char* tool;  // command that compresses standard input to standard output
  const char* name;
} forms[] = {{"gzip -6", "gzip"}, {"zstd -q -3", "zstd"}};

TEST(Compressed, ReadAsTheirTextWhateverTheirNames) {
  ScratchDir dir;
  const int blocks = 4000;  // 2 MB of text: several blocks ahead, several buffer refills
  write_file(dir / "plain.txt", text_of(blocks));
  const Reading plain = read_all((dir / "plain.txt").string(), true, blocks);
  ASSERT_EQ(plain.heads[2 * (blocks - 1)], blocks);
  for (const Form& f : forms) {
    // The name says nothing: the first bytes tell.
    compress(dir, f.tool, "plain.txt", "data.dat");
    for (const bool ahead : {true, false})
      EXPECT_EQ(read_all((dir / "data.dat").string(), ahead, blocks), plain) << f.name << " ahead " << ahead;
    // Members (gzip) and frames (zstd) one after another make one text.
    write_file(dir / "first.txt", text_of(blocks).substr(0, 100001));
    write_file(dir / "rest.txt", text_of(blocks).substr(100001));
    compress(dir, f.tool, "first.txt", "a.part");
    compress(dir, f.tool, "rest.txt", "b.part");
    write_file(dir / "joined.dat", read_file(dir / "a.part") + read_file(dir / "b.part"));
    for (const bool ahead : {true, false})
      EXPECT_EQ(read_all((dir / "joined.dat").string(), ahead, blocks), plain) << f.name << " joined, ahead " << ahead;
  }
}

TEST(Compressed, SeekDecompressesAgainFromTheStart) {
  ScratchDir dir;
  const int blocks = 3000;
  write_file(dir / "plain.txt", text_of(blocks));
  const Reading plain = read_all((dir / "plain.txt").string(), true, blocks);
  for (const Form& f : forms) {
    compress(dir, f.tool, "plain.txt", "data.dat");
    for (const bool ahead : {true, false}) {
      fio::Io io("");
      io.set_decompress_ahead(ahead);
      io.open(50, (dir / "data.dat").string());
      // Back to block 2001 from the end of block 2500, then from nothing read.
      int skipped = 0;
      for (int k = 0; k < 2500; ++k) io.read(50, "(I4////)", {skipped});
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(io.seek(50, plain.offsets[1999], plain.lines[1999])) << f.name;
        int n = 0, k = 0;
        io.read(50, "(I4,I6)", {n, k});
        EXPECT_EQ(n, 2001) << f.name << " ahead " << ahead << " pass " << pass;
        EXPECT_EQ(io.unit_records(50), plain.lines[1999] + 1);
        io.open(50, (dir / "plain.txt").string());  // another file on the unit
        io.open(50, (dir / "data.dat").string());
      }
    }
  }
}

// A damaged or cut stream ends the run with the library's reason, the file and
// the line of the text it reached, even for a read with a status variable; the
// text before the damage reads as it is.
TEST(Compressed, DamagedAndCutStreamsEndTheRun) {
  ScratchDir dir;
  const int blocks = 6000;
  write_file(dir / "plain.txt", text_of(blocks));
  const Reading plain = read_all((dir / "plain.txt").string(), true, blocks);
  const long total_lines = plain.lines.back();
  for (const Form& f : forms) {
    compress(dir, f.tool, "plain.txt", "good.dat");
    const std::string good = read_file(dir / "good.dat");
    std::string flipped = good;
    for (std::size_t k = good.size() / 2; k < good.size() / 2 + 64; ++k) flipped[k] = static_cast<char>(~flipped[k]);
    write_file(dir / "flipped.dat", flipped);
    write_file(dir / "cut.dat", good.substr(0, good.size() * 3 / 4));
    for (const char* name : {"flipped.dat", "cut.dat"}) {
      for (const bool ahead : {true, false}) {
        // Flipped deflate data may decode to text that fails a field before the
        // checksum at the end of the member shows the damage: read it with status.
        for (const bool with_status : {true, false}) {
          if (!with_status && std::string(name) == "flipped.dat") continue;
          fio::Io io("");
          io.set_decompress_ahead(ahead);
          io.open(51, (dir / name).string());
          const std::string what = std::string(f.name) + " " + name + " ahead " + std::to_string(ahead);
          const std::string report = failed_read(io, 51, blocks, with_status);
          ASSERT_FALSE(report.empty()) << what;
          const auto lines = testsupport::split_lines(report);
          ASSERT_EQ(lines.size(), 3u) << report;
          EXPECT_TRUE(lines[0].starts_with("veko2quorl-F-256/formatted read/unit=51/compressed input is damaged: " +
                                           std::string(f.name) + ": "))
              << report;
          if (std::string(name) == "cut.dat") {
            EXPECT_TRUE(lines[0].ends_with("(the file is cut short).")) << report;
          }
          EXPECT_TRUE(lines[1].starts_with(" File name = " + (dir / name).string() + "    formatted, ")) << report;
          // The line reached lies within the text, past its first block.
          const long line = std::stol(lines[1].substr(lines[1].rfind('=') + 1));
          EXPECT_GT(line, 5) << report;
          EXPECT_LE(line, total_lines) << report;
        }
      }
    }
  }
}

// A bzip2 or xz file is refused on its first read, by the name of its form,
// with the commands that convert it; so is one that only starts like them.
TEST(Compressed, FormsNotReadAreNamedWithTheirConversion) {
  ScratchDir dir;
  const struct {
    std::string bytes;
    const char* file;
    const char* form;
    const char* hint;
  } cases[] = {
      {"BZh91AY&SY", "day.nh.bz2", "bzip2",
       "convert it to zstd with: bzip2 -dc '{}' | zstd -19 -o '{base}.zst' (or to plain text with: bunzip2 '{}')"},
      {std::string("\xfd" "7zXZ\0\0\x04", 8), "day.nh.xz", "xz",
       "convert it to zstd with: xz -dc '{}' | zstd -19 -o '{base}.zst' (or to plain text with: xz -d '{}')"},
  };
  for (const auto& c : cases) {
    write_file(dir / c.file, c.bytes + std::string(100, 'x'));
    fio::Io io("");
    const std::string path = (dir / c.file).string();
    io.open(50, path);
    int n = 0, st = 0;
    std::string report;
    try {
      io.read(50, "(I4)", {n}, &st);
    } catch (const fio::RunEnd& e) {
      report = e.text;
    }
    const auto lines = testsupport::split_lines(report);
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_EQ(lines[0], "veko2quorl-F-257/formatted read/unit=50/input compressed in a form that is not read: " +
                            std::string(c.form) + ".");
    std::string hint = c.hint;
    const std::string base = path.substr(0, path.rfind('.'));
    for (std::size_t at; (at = hint.find("{base}")) != std::string::npos;) hint.replace(at, 6, base);
    for (std::size_t at; (at = hint.find("{}")) != std::string::npos;) hint.replace(at, 2, path);
    EXPECT_EQ(lines[3], hint);
  }
}

TEST(Compressed, FirstBytesTellTheForm) {
  using fio::detail::Compression;
  const struct {
    std::string head;
    Compression form;
  } cases[] = {
      {"\x1f\x8b\x08", Compression::gzip},
      {"\x28\xb5\x2f\xfd\x00", Compression::zstd},
      {"BZh9", Compression::bzip2},
      {std::string("\xfd" "7zXZ\0", 6), Compression::xz},
      {"\x1f", Compression::none},               // a file of one byte
      {std::string("\xfd" "7zXZ", 5), Compression::none},  // cut before the magic ends
      {"   1 1 1 0 1", Compression::none},
      {"", Compression::none},
  };
  for (const auto& c : cases) EXPECT_EQ(fio::detail::sniff(c.head), c.form) << c.head.size();
}

// A compressed file that holds no text, and a short plain file, read as such.
TEST(Compressed, EmptyTextAndShortFiles) {
  ScratchDir dir;
  write_file(dir / "empty.txt", "");
  write_file(dir / "one.txt", "7");  // shorter than the bytes looked at
  for (const Form& f : forms) {
    compress(dir, f.tool, "empty.txt", "empty.dat");
    fio::Io io("");
    io.open(50, (dir / "empty.dat").string());
    int n = 0, st = 0;
    io.read(50, "(I4)", {n}, &st);
    EXPECT_EQ(st, -1) << f.name;
  }
  fio::Io io("");
  io.open(50, (dir / "one.txt").string());
  int n = 0;
  io.read(50, "(I4)", {n});
  EXPECT_EQ(n, 7);
}

}  // namespace
