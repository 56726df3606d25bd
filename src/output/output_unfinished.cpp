#include "output/output_unfinished.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace output {

namespace {

std::string directory_of(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Removes `path` when no process holds it locked: its owner has ended.
void remove_if_abandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

std::string unfinished_prefix(const std::string& name) { return name + ".unfinished-"; }

UnfinishedOutput::~UnfinishedOutput() {
  if (fd_ >= 0) ::close(fd_);
}

void UnfinishedOutput::prepare(const std::string& name) {
  name_ = name;
  path_ = unfinished_prefix(name) + std::to_string(::getpid());
  const std::string dir = directory_of(name);
  const std::string prefix = unfinished_prefix(name.substr(name.rfind('/') + 1));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (!entry.starts_with(prefix) || !all_digits(entry.substr(prefix.size()))) continue;
    remove_if_abandoned(dir == "." ? std::string(entry) : dir + "/" + std::string(entry));
  }
  ::closedir(d);
}

void UnfinishedOutput::lock() {
  if (fd_ >= 0 || path_.empty()) return;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

bool UnfinishedOutput::commit() {
  if (committed_) return true;
  if (keep_mode_ && ::chmod(path_.c_str(), mode_) != 0) return false;
  if (::rename(path_.c_str(), name_.c_str()) != 0) return false;
  // Like the records, which are handed to the system but not forced to disk, the
  // rename is not forced either: a directory fsync would cost more than a record.
  committed_ = true;
  return true;
}

void UnfinishedOutput::discard() {
  if (committed_ || path_.empty()) return;
  ::unlink(path_.c_str());
}

}  // namespace output
