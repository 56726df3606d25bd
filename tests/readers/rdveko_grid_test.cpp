// Gridded fields of a time record: which grid each block fills, the row check
// and what a failed block leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;
using veko::Grid;
using veko::grid_at;

// The grid each block of a row fills, in file order.
std::array<const Grid*, 47> block_grids(const veko::StorageBlocks& g) {
  auto calc = [&](int k) { return &g.calc.array[static_cast<std::size_t>(k - 1)]; };
  auto conduc = [&](int k) { return &g.conduc.array[static_cast<std::size_t>(k - 1)]; };
  return {calc(19),  calc(20),  calc(15),  calc(16),  calc(5),   calc(6),   calc(23),
          calc(28),  conduc(3), conduc(1), conduc(4), conduc(2), &g.parflux.pfeflx, &g.parflux.pfekev,
          calc(17),  calc(37),  calc(38),  calc(18),  calc(7),   calc(8),   &g.calc.clpot(),
          calc(1),   calc(25),  calc(2),   calc(26),  calc(27),  calc(4),   calc(24),
          calc(10),  conduc(5), conduc(6), calc(21),  calc(22),  conduc(7), calc(11),
          &g.err.grid, calc(12), calc(30), calc(29), calc(32),  calc(34),  calc(31),
          calc(33),  calc(13),  calc(36),  calc(35),  calc(14)};
}

void read_grid(Harness& h, const std::vector<std::string>& lines) {
  h.open(join(lines) + sentinel + "\n");
  veko::rdgrid(h.io, h.g, 50);
}

TEST(Rdgrid, CompleteRecordFillsRowsZeroToThirty) {
  Harness h;
  const veko::StorageBlocks& g = h.g;
  // A second record replaces everything the first one wrote.
  read_grid(h, grid_lines(0.5));
  read_grid(h, grid_lines(0.25));
  EXPECT_EQ(h.next8(), sentinel);
  EXPECT_EQ(h.io.stdout_text(), "");

  const auto grids = block_grids(g);
  for (int b = 1; b <= 47; ++b) {
    const Grid& grid = *grids[static_cast<std::size_t>(b - 1)];
    for (int ith = 0; ith <= 30; ++ith)
      for (int i = 0; i <= 36; ++i)
        ASSERT_EQ(grid[grid_at(i, ith)], grid_value(0.25, b, ith, i)) << "block " << b << " (" << i << "," << ith << ")";
  }
  EXPECT_EQ(g.calc.clpot()[grid_at(7, 12)], grid_value(0.25, 21, 12, 7));

  // Rows 31..54 of every grid, and all of calc array 3, are filled by nothing.
  std::vector<const Grid*> all;
  for (const Grid& a : g.calc.array) all.push_back(&a);
  for (const Grid& a : g.conduc.array) all.push_back(&a);
  all.insert(all.end(), {&g.parflux.pfekev, &g.parflux.pfeflx, &g.err.grid});
  for (const Grid* grid : all)
    for (int ith = 31; ith <= 54; ++ith)
      for (int i = 0; i <= 36; ++i) ASSERT_EQ((*grid)[grid_at(i, ith)], 0.0);
  for (double v : g.calc.array[2]) ASSERT_EQ(v, 0.0);

  for (int ith = 0; ith <= 54; ++ith) {
    const auto at = [&](int k) { return g.calc.calcrow[static_cast<std::size_t>(k - 1 + 2 * ith)]; };
    EXPECT_EQ(at(1), ith <= 30 ? calcrow_value(0.25, 1, ith) : 0.0) << "calcrow(1," << ith << ")";
    EXPECT_EQ(at(2), ith <= 30 ? calcrow_value(0.25, 2, ith) : 0.0) << "calcrow(2," << ith << ")";
  }
}

TEST(Rdgrid, BlockFailingOnItsFourthLineIsZeroedAndTheFileStaysInStep) {
  Harness h;
  auto lines = grid_lines(0.0);
  // Block 5 (calc array 5) of row 3: a letter in the fifth field of its fourth line.
  lines[block_line(3, 5, 3)].replace(48, 12, "     1.5E+Q ");
  read_grid(h, lines);
  EXPECT_EQ(h.next8(), sentinel);
  EXPECT_EQ(h.io.stdout_text(), "");
  const veko::StorageBlocks& g = h.g;
  for (int i = 0; i <= 36; ++i) {
    EXPECT_EQ(g.calc.array[4][grid_at(i, 3)], 0.0) << i;
    EXPECT_EQ(g.calc.array[4][grid_at(i, 2)], grid_value(0.0, 5, 2, i)) << i;
    EXPECT_EQ(g.calc.array[5][grid_at(i, 3)], grid_value(0.0, 6, 3, i)) << i;  // the next block
  }
}

TEST(Rdgrid, BlockFailingOnItsFirstLineThrowsTheRowsOutOfStep) {
  Harness h;
  auto lines = grid_lines(0.0);
  lines[block_line(0, 5, 0)].replace(0, 12, "     abc    ");
  h.open(join(lines));
  const fio::RunEnd e = run_end([&] { veko::rdgrid(h.io, h.g, 50); });
  EXPECT_EQ(e.exit_status, fio::exit_stop);
  // The head of row 1 is taken from the second line of block 47 of row 0.
  EXPECT_EQ(h.out_lines(), std::vector<std::string>{" ith .ne. jth - stop  1  0*******"});
  for (int i = 0; i <= 36; ++i) EXPECT_EQ(h.g.calc.array[4][grid_at(i, 0)], 0.0) << i;
}

TEST(Rdgrid, RowHeadOutOfStepStopsTheRun) {
  struct Case {
    const char* what;
    int row;
    std::string head;  // replaces the head line of `row`; empty: cut the file before that row
    const char* message;
  };
  const Case cases[] = {
      {"row 5 head in row 6", 6, "  5 12.50", " ith .ne. jth - stop  6  5  12.50"},
      {"row 7 head in row 6", 6, "  7 -3.25", " ith .ne. jth - stop  6  7  -3.25"},
      {"unreadable head", 6, "  6 1x.00", " ith .ne. jth - stop  6  6   0.00"},
      {"letters only", 0, "abc", " ith .ne. jth - stop  0 -1   0.00"},
      {"end of file", 10, "", " ith .ne. jth - stop 10 -1   0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto lines = grid_lines(0.0);
    if (c.head.empty()) {
      lines.resize(row_head_line(c.row) - 2);  // the last block of the row before loses two lines
    } else {
      lines[row_head_line(c.row)] = c.head;
    }
    h.open(join(lines));
    const fio::RunEnd e = run_end([&] { veko::rdgrid(h.io, h.g, 50); });
    EXPECT_EQ(e.exit_status, fio::exit_stop);
    EXPECT_EQ(h.out_lines(), std::vector<std::string>{c.message});
    if (c.head.empty()) {
      // The block cut short is zeroed; the one before it is intact.
      const int last = c.row - 1;
      EXPECT_EQ(h.g.calc.array[13][grid_at(0, last)], 0.0);
      EXPECT_EQ(h.g.calc.array[34][grid_at(36, last)], grid_value(0.0, 46, last, 36));
    }
  }
}

TEST(Rdgrid, RowHeadThatMatchesPasses) {
  Harness h;
  auto lines = grid_lines(0.0);
  lines[row_head_line(5)] = std::string(1, '5');  // "5  " reads as 5 with blanks ignored; no row value
  read_grid(h, lines);
  EXPECT_EQ(h.next8(), sentinel);
  EXPECT_EQ(h.io.stdout_text(), "");
}

}  // namespace

namespace {

// The run's storage blocks come from zero pages instead of a constructor: they must
// start exactly as constructed ones do, byte for byte.
TEST(StorageBlocks, FreshBlocksStartAsConstructedOnes) {
  const veko::StorageBlocksPtr fresh = veko::new_storage_blocks();
  const auto constructed = std::make_unique<veko::StorageBlocks>();
  EXPECT_EQ(std::memcmp(fresh.get(), constructed.get(), sizeof(veko::StorageBlocks)), 0);
}

}  // namespace
