#include "output/output_unfinished.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_lock.hpp"
#include "support/test_support.hpp"

using namespace output;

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

// Output names resolve to the file a create through them would write: links are
// followed to their final target, relative ones from the directory holding them,
// whether or not the target exists.
TEST(OutputTarget, FollowsLinksToTheirFinalTarget) {
  ScratchDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / "real.nc", "x");
  std::filesystem::create_symlink("sub/real.nc", dir / "rel.nc");
  std::filesystem::create_symlink(d + "/rel.nc", dir / "chain.nc");
  std::filesystem::create_symlink("../missing.nc", dir / "sub" / "dangling.nc");
  std::filesystem::create_symlink("loop2.nc", dir / "loop1.nc");
  std::filesystem::create_symlink("loop1.nc", dir / "loop2.nc");
  const struct {
    std::string name, target;
  } cases[] = {
      {d + "/plain.nc", d + "/plain.nc"},
      {d + "/sub/real.nc", d + "/sub/real.nc"},
      {d + "/rel.nc", d + "/sub/real.nc"},
      {d + "/chain.nc", d + "/sub/real.nc"},
      {d + "/sub/dangling.nc", d + "/sub/../missing.nc"},
  };
  for (const auto& c : cases) {
    std::string target;
    ASSERT_TRUE(output_target(c.name, target)) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
  }
  std::string target;
  EXPECT_FALSE(output_target(d + "/loop1.nc", target));
  EXPECT_EQ(errno, ELOOP);
}

// The lock needs no file at the output's name: it is a file of its own beside
// it, removed when the run ends. A second lock of the same file is refused,
// also when only the file itself is locked (a run writing it in place).
TEST(OutputLock, NoFileAtTheNameAndOneHolderAtATime) {
  ScratchDir dir;
  const std::string out = (dir / "vekovol.nc").string();
  {
    OutputLock lock;
    ASSERT_EQ(lock.acquire(out), OutputLock::Result::held);
    EXPECT_FALSE(lock.had_file());
    EXPECT_FALSE(lock.in_place());
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vekovol.nc.lock"});
    OutputLock other;
    EXPECT_EQ(other.acquire(out), OutputLock::Result::taken);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});

  // A lock file left by a run that was killed is taken over and removed.
  write_file(dir / "vekovol.nc.lock", "");
  write_file(out, "earlier");
  ::chmod(out.c_str(), 0640);
  {
    OutputLock lock;
    ASSERT_EQ(lock.acquire(out), OutputLock::Result::held);
    EXPECT_TRUE(lock.had_file());
    EXPECT_EQ(lock.mode(), 0640u);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vekovol.nc"});
  EXPECT_EQ(read_file(out), "earlier");

  // The file itself locked by another open file: taken.
  const int held = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    OutputLock lock;
    EXPECT_EQ(lock.acquire(out), OutputLock::Result::taken);
  }
  ::close(held);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vekovol.nc"});

  // What a create would refuse is refused, with its reason, and left alone.
  std::filesystem::remove(out);
  std::filesystem::create_directory(out);
  OutputLock lock;
  EXPECT_EQ(lock.acquire(out), OutputLock::Result::refused);
  EXPECT_EQ(lock.error(), EISDIR);
  OutputLock nowhere;
  EXPECT_EQ(nowhere.acquire((dir / "no" / "such" / "vekovol.nc").string()), OutputLock::Result::refused);
  EXPECT_EQ(nowhere.error(), ENOENT);
}

// The new file takes the mode of the file it replaces.
TEST(UnfinishedOutput, CommitKeepsTheModeOfTheReplacedFile) {
  ScratchDir dir;
  const std::string out = (dir / "vekovol.nc").string();
  write_file(out, "earlier");
  UnfinishedOutput u;
  u.prepare(out);
  write_file(u.path(), "new");
  u.keep_mode(0604);
  ASSERT_TRUE(u.commit());
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(read_file(out), "new");
}

}  // namespace
