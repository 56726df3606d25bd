// PairRecords, the layer the converter and the Python module share: the times it
// yields are those the converter writes, a read started with seek() at a time
// yields that time and reports places as a whole read does, and failures come
// back as exceptions with the converter's text.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/pair_records.hpp"
#include "pipeline/converter_dir.hpp"

using namespace grid_layout;

namespace {

using testsupport::ConverterDir;
using testsupport::read_var;
using testsupport::split_lines;

bool same_bits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// Every value of every time, bit for bit, against the converter's vekovol.nc.
void expect_as_converted(const std::vector<pipeline::TimeRecord>& recs, const std::filesystem::path& nc) {
  const auto ftime = read_var(nc, "ftime"), ekev = read_var(nc, "ekev"), eflx = read_var(nc, "eflx"),
             poten = read_var(nc, "poten"), nclt = read_var(nc, "cuspnclt"), nlon = read_var(nc, "cuspnlon"),
             sclt = read_var(nc, "cuspsclt"), slon = read_var(nc, "cuspslon");
  ASSERT_EQ(ftime.size(), recs.size());
  constexpr std::size_t geo = geo_lons * geo_lats, mag = mag_lons * mag_lats;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    const pipeline::TimeRecord& r = recs[k];
    EXPECT_TRUE(same_bits(&r.ftime, &ftime[k], 1)) << k;
    const double cusps[4] = {r.north.colat, r.north.lon, r.south.colat, r.south.lon};
    const double file_cusps[4] = {nclt[k], nlon[k], sclt[k], slon[k]};
    EXPECT_TRUE(same_bits(cusps, file_cusps, 4)) << k;
    EXPECT_TRUE(same_bits(r.ekev.data(), &ekev[k * geo], geo)) << k;
    EXPECT_TRUE(same_bits(r.eflx.data(), &eflx[k * geo], geo)) << k;
    EXPECT_TRUE(same_bits(r.poten.data(), &poten[k * mag], mag)) << k;
  }
}

TEST(PairRecords, YieldsWhatTheConverterWritesAndSeeksToAnyTime) {
  ConverterDir w;
  w.pair("", 4, "2003-12-31T23:50");  // crosses the year end
  ASSERT_EQ(w.convert("nh.dat", "sh.dat").exit_status, 0);

  fio::Io io{std::string()};
  pipeline::PairRecords pr(io, (w / "QWAN.data.magdat.nc").string());
  pr.open(io, (w / "nh.dat").string(), (w / "sh.dat").string());
  ASSERT_EQ(pr.numtot(), 4);
  std::vector<pipeline::TimeRecord> recs;
  struct Start {
    long long nh_offset;
    long nh_lines;
    long long sh_offset;
    long sh_lines;
  };
  std::vector<Start> starts;
  for (int k = 0; k < 4; ++k) {
    starts.push_back({io.unit_offset(pr.unit_nh), io.unit_records(pr.unit_nh), io.unit_offset(pr.unit_sh),
                      io.unit_records(pr.unit_sh)});
    recs.push_back(pr.next(io));
  }
  expect_as_converted(recs, w / "vekovol.nc");
  EXPECT_EQ(recs[3].nh.iyear, 2004);
  EXPECT_EQ(recs[3].nh.imin, 5);

  // The record head of time 3 is where the offset says.
  const auto nh_lines = split_lines(testsupport::read_file(w / "nh.dat"));
  EXPECT_EQ(nh_lines[static_cast<std::size_t>(starts[2].nh_lines)].substr(0, 4), "   3");

  // Any order, twice over: each seek gives that time's values.
  for (int pass : {3, 1, 4, 2, 3}) {
    const Start& s = starts[static_cast<std::size_t>(pass - 1)];
    pr.seek(io, pass, s.nh_offset, s.nh_lines, s.sh_offset, s.sh_lines);
    const pipeline::TimeRecord& r = pr.next(io);
    EXPECT_EQ(pr.pass(), pass);
    const pipeline::TimeRecord& want = recs[static_cast<std::size_t>(pass - 1)];
    EXPECT_TRUE(same_bits(r.poten.data(), want.poten.data(), r.poten.size())) << pass;
    EXPECT_TRUE(same_bits(r.ekev.data(), want.ekev.data(), r.ekev.size())) << pass;
    EXPECT_TRUE(same_bits(&r.ftime, &want.ftime, 1)) << pass;
  }
}

TEST(PairRecords, FailuresAreExceptionsWithTheConvertersText) {
  ConverterDir w;
  w.pair("", 2);
  // Row 5 of time 2 of the SH file out of step: the converter's stop notice and place.
  auto sh = split_lines(testsupport::read_file(w / "sh.dat"));
  std::size_t row5 = 0;
  for (std::size_t k = sh.size() / 2; k < sh.size(); ++k)
    if (sh[k].size() == 10 && sh[k].compare(0, 3, "  5") == 0) row5 = k;
  ASSERT_GT(row5, 0u);
  sh[row5] = "  6" + sh[row5].substr(3);
  std::string text;
  for (const auto& l : sh) text += l + "\n";
  w.write("bad.dat", text);
  const auto run = w.convert("nh.dat", "bad.dat");
  ASSERT_EQ(run.exit_status, 1);

  fio::Io io{std::string()};
  pipeline::PairRecords pr(io, (w / "QWAN.data.magdat.nc").string());
  pr.open(io, (w / "nh.dat").string(), (w / "bad.dat").string());
  pr.next(io);
  try {
    pr.next(io);
    ADD_FAILURE() << "no exception";
  } catch (const fio::RunEnd& end) {
    ASSERT_TRUE(end.notice);
    std::string said = end.text;
    said.insert(said.size() - 1, pr.where(io));
    // The converter names the file as given on its standard input.
    EXPECT_EQ(said, std::string(run.err).replace(run.err.find("bad.dat"), 7, (w / "bad.dat").string()));
    EXPECT_EQ(split_lines(io.stdout_text()).back(), split_lines(run.out).back());
  }

  // A coordinate file that is not there: the converter's report names it, and the stop code follows.
  fio::Io io2{std::string()};
  try {
    pipeline::PairRecords missing(io2, (w / "no.nc").string());
    ADD_FAILURE() << "no exception";
  } catch (const fio::RunEnd& end) {
    EXPECT_EQ(end.text, "nc_rdmag\n");
    EXPECT_NE(io2.stdout_text().find("error opening netcdf mag data file " + (w / "no.nc").string()),
              std::string::npos)
        << io2.stdout_text();
  }
}

// The damage counts live in the layer, so every client sees the same: rows set
// to zero as they are read, NH records after the last SH time when the pair is
// left for another file or finished, and none when the next pair goes on in the
// same NH file.
TEST(PairRecords, CountsDamageForEveryClient) {
  ConverterDir w;
  w.pair("", 2);
  w.pair("x", 2);
  w.pair("long", 3);
  auto nh = w.lines("longnh.dat");
  // The fourth line of the first gridded block of row 0 in record 1.
  std::size_t k = 0;
  while (k < nh.size() && !(nh[k].size() == 41 && nh[k].substr(0, 4) == "   1")) ++k;  // record 1's head
  while (k < nh.size() && !(nh[k].size() == 10 && nh[k].substr(0, 3) == "  0")) ++k;  // its row 0
  ASSERT_LT(k + 4, nh.size());
  nh[k + 4][2] = 'X';
  std::string text;
  for (const auto& l : nh) text += l + "\n";
  w.write("bad.dat", text);

  fio::Io io{std::string()};
  pipeline::PairRecords pr(io, (w / "QWAN.data.magdat.nc").string());
  pr.open(io, (w / "bad.dat").string(), (w / "sh.dat").string());
  pr.next(io);
  EXPECT_EQ(pr.damage().count[static_cast<std::size_t>(veko::Damage::gridded_row)], 1);
  pr.next(io);
  // The same NH file goes on in the next pair: its third record is read there,
  // as a header, which stops the reading, but it is not left unread.
  EXPECT_THROW(pr.open(io, (w / "bad.dat").string(), (w / "xsh.dat").string()), fio::RunEnd);
  EXPECT_TRUE(pr.nh_continued());
  EXPECT_EQ(pr.damage().count[static_cast<std::size_t>(veko::Damage::unread_records)], 0);

  fio::Io io2{std::string()};
  pipeline::PairRecords left(io2, (w / "QWAN.data.magdat.nc").string());
  left.open(io2, (w / "bad.dat").string(), (w / "sh.dat").string());
  left.next(io2);
  left.next(io2);
  const long record3 = io2.unit_records(pipeline::PairRecords::unit_nh) + 1;
  left.open(io2, (w / "nh.dat").string(), (w / "xsh.dat").string());
  EXPECT_FALSE(left.nh_continued());
  const std::string line = veko::damage_line(left.damage());
  EXPECT_EQ(line, "veko2quorl: damaged input: 1 gridded row set to zero (first: " + (w / "bad.dat").string() +
                      " line " + std::to_string(k + 5) + ", time 1 of 2, row 0, block 1); 1 NH record after the " +
                      "last SH time not read (first: " + (w / "bad.dat").string() + " line " +
                      std::to_string(record3) + ")\n")
      << line;
}

}  // namespace

