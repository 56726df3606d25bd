#include "output/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

OutputLock::~OutputLock() {
  if (fd_ >= 0) ::close(fd_);
}

OutputLock::Result OutputLock::acquire(const char* name) {
  const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Result::unavailable;
  // flock, not fcntl: a POSIX lock would go away as soon as the library closes
  // its own descriptor of the file.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? Result::taken : Result::unavailable;
  }
  fd_ = fd;
  return Result::held;
}
