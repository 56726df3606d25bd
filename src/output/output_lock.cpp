#include "output/output_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace output {

namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An exclusive lock on `fd` without waiting: 0, EWOULDBLOCK when another holds
// it, or another errno (a file system without locks).
int lock_now(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

}  // namespace

bool output_target(const std::string& name, std::string& target) {
  target = name;
  char text[PATH_MAX];
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    const ssize_t n = ::readlink(target.c_str(), text, sizeof text);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= sizeof text) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string link(text, static_cast<std::size_t>(n));
    // A relative link is read from the directory that holds it.
    const auto slash = target.rfind('/');
    target = link.starts_with('/') || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return false;
}

OutputLock::~OutputLock() {
  if (lock_fd_ >= 0) {
    // Removed while still held, and only while it is the file this run locked,
    // so that no other run can be left holding a lock on a file without a name.
    struct stat named {};
    if (remove_lock_ && ::lstat(lock_path_.c_str(), &named) == 0 && named.st_dev == lock_dev_ &&
        named.st_ino == lock_ino_)
      ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
  }
  if (target_fd_ >= 0) ::close(target_fd_);
}

OutputLock::Result OutputLock::take_lock_file(const std::string& target, bool create) {
  lock_path_ = lock_name(target);
  // A run that removed the lock file may have done so after this run opened it:
  // the lock then sits on a file without the name, so try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
      if (!create && errno == ENOENT) return Result::held;  // none to honour
      error_ = errno;
      return Result::refused;
    }
    // flock, not fcntl: a POSIX lock would go away as soon as the library closes
    // its own descriptor of a file.
    const int e = lock_now(fd);
    if (e == EWOULDBLOCK) {
      ::close(fd);
      return Result::taken;
    }
    struct stat held {}, named {};
    if (e != 0 || (::fstat(fd, &held) == 0 && ::lstat(lock_path_.c_str(), &named) == 0 &&
                   held.st_dev == named.st_dev && held.st_ino == named.st_ino)) {
      // Without locks on this file system (e != 0) the file is kept for what it
      // is worth and left in place.
      // Readable by all, whatever the umask, so that a run of another user can
      // open it to take its turn.
      if (create) ::fchmod(fd, 0644);
      lock_fd_ = fd;
      remove_lock_ = create && e == 0;
      lock_dev_ = held.st_dev;
      lock_ino_ = held.st_ino;
      return Result::held;
    }
    ::close(fd);
  }
  error_ = EAGAIN;
  return Result::refused;
}

OutputLock::Result OutputLock::acquire(const std::string& target) {
  const std::string dir = directory_of(target);
  int dir_error = 0;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    dir_error = errno;
    if (dir_error != EACCES && dir_error != EPERM && dir_error != EROFS) {
      // No such directory and the like: the create would fail the same way.
      error_ = dir_error;
      return Result::refused;
    }
    in_place_ = true;
  }
  // In a directory that cannot take the lock file, one left there is still honoured.
  if (const Result r = take_lock_file(target, !in_place_); r != Result::held) return r;

  // The file at the target: one this run cannot write is refused before anything
  // is written, and stays as it is, mode included. O_NONBLOCK keeps a FIFO from
  // blocking the open; nothing is truncated.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      error_ = errno;
      return Result::refused;
    }
    if (in_place_) {
      // Nothing to write in place, and no new file can be made there.
      error_ = dir_error;
      return Result::refused;
    }
    return Result::held;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) mode_ = st.st_mode & 07777;
  had_file_ = true;
  target_fd_ = fd;
  if (lock_now(fd) == EWOULDBLOCK) return Result::taken;
  return Result::held;
}

}  // namespace output
