#include "output/output_unfinished.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_lock.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::write_file;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Leftovers whose owner is gone go; a locked one, and names of another shape, stay.
TEST(UnfinishedOutput, PrepareRemovesOnlyAbandonedLeftovers) {
  ScratchDir dir;
  const std::string out = (dir / "vekovol.nc").string();
  for (const char* name : {"vekovol.nc.unfinished-1", "vekovol.nc.unfinished-22", "vekovol.nc.unfinished-333",
                           "vekovol.nc.unfinished-4x", "vekovol.nc.unfinished-", "other.nc.unfinished-5",
                           "vekovol.nc"})
    write_file(dir / name, "x");
  // A live owner holds its file locked.
  const int held = ::open((dir / "vekovol.nc.unfinished-22").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  UnfinishedOutput u;
  u.prepare(out);
  ::close(held);
  EXPECT_EQ(u.path(), out + ".unfinished-" + std::to_string(::getpid()));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"other.nc.unfinished-5", "vekovol.nc", "vekovol.nc.unfinished-",
                                      "vekovol.nc.unfinished-22", "vekovol.nc.unfinished-4x"}));
}

// The file takes the output's name only on commit; discard removes it before
// that and never after.
TEST(UnfinishedOutput, CommitRenamesDiscardRemoves) {
  ScratchDir dir;
  const std::string out = (dir / "vekovol.nc").string();
  write_file(dir / "vekovol.nc", "earlier");
  {
    UnfinishedOutput u;
    u.prepare(out);
    write_file(u.path(), "new");
    u.lock();
    u.discard();
    EXPECT_FALSE(std::filesystem::exists(u.path()));
    EXPECT_EQ(read_file(dir / "vekovol.nc"), "earlier");
  }
  UnfinishedOutput u;
  u.prepare(out);
  write_file(u.path(), "new");
  u.lock();
  ASSERT_TRUE(u.commit());
  EXPECT_TRUE(u.committed());
  u.discard();
  EXPECT_EQ(read_file(dir / "vekovol.nc"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vekovol.nc"});
}

// The lock's own empty file is removed when the run made it; a file that was
// there before, or that has been written since, stays.
TEST(OutputLock, PlaceholderGoesOnlyWhenTheRunMadeIt) {
  ScratchDir dir;
  const std::string out = (dir / "vekovol.nc").string();
  {
    OutputLock lock;
    ASSERT_EQ(lock.acquire(out.c_str()), OutputLock::Result::held);
    EXPECT_TRUE(std::filesystem::exists(out));
    OutputLock other;
    EXPECT_EQ(other.acquire(out.c_str()), OutputLock::Result::taken);
    lock.remove_placeholder();
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  write_file(out, "earlier");
  {
    OutputLock lock;
    ASSERT_EQ(lock.acquire(out.c_str()), OutputLock::Result::held);
    lock.remove_placeholder();
    EXPECT_EQ(read_file(out), "earlier");
  }
  std::filesystem::remove(out);
  OutputLock lock;
  ASSERT_EQ(lock.acquire(out.c_str()), OutputLock::Result::held);
  write_file(out, "written since");
  lock.remove_placeholder();
  EXPECT_EQ(read_file(out), "written since");
}

}  // namespace
