// The run report's texts: JSON strings for any bytes a file name may hold, and the
// whole-or-nothing write beside the target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "pipeline/run_report.hpp"
#include "support/test_support.hpp"

namespace {

TEST(RunReport, JsonStringsForAnyBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"nh.dat", "\"nh.dat\""},
      {"a \"quoted\" back\\slash", "\"a \\\"quoted\\\" back\\\\slash\""},
      {std::string("tab\tline\nnul") + '\0' + "end", "\"tab\\u0009line\\u000anul\\u0000end\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d\""},  // UTF-8 kept
      // Bytes that are not UTF-8 (a Latin-1 name, a cut sequence, an overlong form, a
      // surrogate) become the escapes a reader turns back into the same bytes.
      {"caf\xe9.dat", "\"caf\\udce9.dat\""},
      {"x\xe2\x82", "\"x\\udce2\\udc82\""},
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    pipeline::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(RunReport, WrittenWholeBesideItsName) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "r.json").string();
  testsupport::write_file(path, "an earlier report, longer than the new one");
  std::string error;
  ASSERT_TRUE(pipeline::write_whole(path, "{}\n", error)) << error;
  EXPECT_EQ(testsupport::read_file(path), "{}\n");
  // Nothing else is left beside it, and it reads as any file the user makes.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A directory that cannot take it: false, the reason, and nothing made.
  EXPECT_FALSE(pipeline::write_whole((dir / "no_such_dir" / "r.json").string(), "{}\n", error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(pipeline::can_write_beside((dir / "no_such_dir" / "r.json").string(), error));
  EXPECT_TRUE(pipeline::can_write_beside(path, error)) << error;
  EXPECT_FALSE(pipeline::can_write_beside(dir.path().string(), error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

}  // namespace
