#include "output/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

OutputLock::~OutputLock() {
  if (fd_ >= 0) ::close(fd_);
}

OutputLock::Result OutputLock::acquire(const char* name) {
  // A run that removed its placeholder may have done so after this run opened it:
  // the lock then sits on a file no longer named `name`, so try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = true;
    int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(name, O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) return Result::unavailable;
    // flock, not fcntl: a POSIX lock would go away as soon as the library closes
    // its own descriptor of the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? Result::taken : Result::unavailable;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(name, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      name_ = name;
      created_ = created;
      dev_ = held.st_dev;
      ino_ = held.st_ino;
      return Result::held;
    }
    ::close(fd);
  }
  return Result::unavailable;
}

void OutputLock::remove_placeholder() {
  if (fd_ < 0 || !created_) return;
  created_ = false;
  struct stat named {};
  if (::stat(name_, &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_ && named.st_size == 0)
    ::unlink(name_);
}
