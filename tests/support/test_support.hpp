// Helpers shared by the test programs: scratch directories and running programs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// A fresh empty directory under the system temp dir, removed when it goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs `argv` in directory `cwd` with `stdin_text` on standard input and
/// returns what it wrote and how it ended. `env` entries ("NAME=value") are added.
RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::string& stdin_text = "", const std::vector<std::string>& env = {});

/// Path of a program built by this project (e.g. "veko2quorl", "mkvekoin").
std::filesystem::path built_program(const std::string& name);

std::string read_file(const std::filesystem::path& p);

/// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> split_lines(const std::string& text);

/// How often `what` occurs in `text`, overlaps included.
std::size_t count(const std::string& text, const std::string& what);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace testsupport
