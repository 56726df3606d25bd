// Observation entries: how many lines each count takes, and that every field of
// every entry is converted (a field that does not convert is counted as damage)
// although nothing of the entries is kept.
#include <gtest/gtest.h>

#include <numeric>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

long observation_damage(const veko::StorageBlocks& g) {
  return g.damage.count[static_cast<std::size_t>(veko::Damage::observation_entry)];
}

TEST(Rdobsv, EntriesOfMixedCountsTakeTheirLines) {
  const std::array<int, 5> cases[] = {
      {2, 1, 1, 3, 1}, {2, 1, 0, 3, 0}, {0, 0, 0, 0, 0}, {-1, -5, 0, -2, -3}, {0, 3, 2, 0, 2},
  };
  for (const auto& n : cases) {
    SCOPED_TRACE(::testing::Message() << "counts " << n[0] << " " << n[1] << " " << n[2] << " " << n[3] << " "
                                      << n[4]);
    Harness h;
    h.open(join(obs_lines(n)) + sentinel + "\n");
    veko::rdobsv(h.io, h.g, 50, n[0], n[1], n[2], n[3], n[4]);
    EXPECT_EQ(h.next8(), sentinel);
    EXPECT_EQ(h.io.stdout_text(), "");
    EXPECT_FALSE(h.g.damage.any());
  }
}

// The width of every field of each entry line, name first, from the layouts of the
// file; the fields after the name are numbers.
struct EntryLine {
  const char* kind;
  std::array<int, 5> counts;  // two entries of the kind
  std::size_t line;           // the line of entry 1 that is damaged
  std::vector<int> widths;
};

std::vector<int> widths(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> w;
  for (auto [n, width] : runs) w.insert(w.end(), static_cast<std::size_t>(n), width);
  return w;
}

TEST(Rdobsv, EveryFieldIsConvertedAndAFailedOneCountsItsEntry) {
  const std::vector<int> station_groups = widths({{3, 7}, {2, 12}, {3, 7}, {2, 12}, {3, 7}, {2, 12}});
  std::vector<int> station = widths({{1, 8}, {4, 7}});
  station.insert(station.end(), station_groups.begin(), station_groups.end());
  const EntryLine lines[] = {
      {"conobs line 1", {2, 0, 0, 0, 0}, 0, widths({{1, 8}, {1, 10}, {8, 7}, {1, 8}, {3, 12}})},
      {"conobs line 2", {2, 0, 0, 0, 0}, 1, widths({{1, 8}, {3, 7}, {1, 8}, {3, 7}, {1, 8}, {4, 12}})},
      {"es", {0, 2, 0, 0, 0}, 0, widths({{1, 8}, {1, 10}, {8, 7}, {2, 12}})},
      {"ev", {0, 0, 2, 0, 0}, 0, widths({{1, 8}, {1, 10}, {10, 7}, {4, 12}})},
      {"station", {0, 0, 0, 2, 0}, 0, station},
      {"satellite", {0, 0, 0, 0, 2}, 0, widths({{1, 8}, {1, 10}, {4, 7}, {8, 9}, {4, 12}})},
  };
  for (const EntryLine& e : lines) {
    const auto clean = obs_lines(e.counts);
    ASSERT_EQ(static_cast<std::size_t>(std::accumulate(e.widths.begin(), e.widths.end(), 0)),
              clean[e.line].size())
        << e.kind;
    std::size_t end = static_cast<std::size_t>(e.widths[0]);
    for (std::size_t f = 1; f < e.widths.size(); ++f) {
      end += static_cast<std::size_t>(e.widths[f]);
      SCOPED_TRACE(::testing::Message() << e.kind << ", field " << f + 1);
      auto damaged = clean;
      damaged[e.line][end - 1] = 'x';  // the field's last digit
      Harness h;
      h.open(join(damaged) + sentinel + "\n");
      const auto& n = e.counts;
      veko::rdobsv(h.io, h.g, 50, n[0], n[1], n[2], n[3], n[4]);
      EXPECT_EQ(h.next8(), sentinel);  // entry 2 came from its own line
      EXPECT_EQ(h.io.stdout_text(), "");
      EXPECT_EQ(observation_damage(h.g), 1);
      EXPECT_EQ(h.g.damage.first[static_cast<std::size_t>(veko::Damage::observation_entry)].line,
                static_cast<long>(e.line) + 1);
    }
  }
}

TEST(Rdobsv, ShortAndFailedEntryLinesAreNotReported) {
  Harness h;
  auto lines = obs_lines({2, 2, 0, 0, 0});
  // conobs entry 1, first line cut after its fourth real (column 46): the rest
  // reads as blanks, which is no damage.
  lines[0].resize(46);
  // es entry 1: its fifth real field fails.
  lines[4].replace(46, 7, "  4.x  ");
  h.open(join(lines) + sentinel + "\n");
  veko::rdobsv(h.io, h.g, 50, 2, 2, 0, 0, 0);
  EXPECT_EQ(h.next8(), sentinel);  // the next entry comes from the next line
  EXPECT_EQ(h.io.stdout_text(), "");
  EXPECT_EQ(observation_damage(h.g), 1);
  EXPECT_EQ(h.g.damage.first[static_cast<std::size_t>(veko::Damage::observation_entry)].line, 5);
}

}  // namespace
