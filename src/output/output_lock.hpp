// An advisory lock on the output file, so that two runs in one directory cannot
// write the same vekovol.nc: the second finds it taken and leaves the file alone.
#pragma once

#include <sys/types.h>

class OutputLock {
 public:
  enum class Result {
    held,       // this run holds the lock
    taken,      // another process holds it
    unavailable // the file cannot be opened or locked; creating it will say why
  };

  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  /// Releases the lock.
  ~OutputLock();

  /// Opens `name` (creating it empty when missing, never truncating it) and takes
  /// an exclusive lock on it without waiting. The lock belongs to this open file;
  /// the new output, written under another name and renamed over `name`, carries
  /// a lock of its own (UnfinishedOutput), so that whichever file `name` points
  /// to is locked for the whole run.
  Result acquire(const char* name);

  /// Removes the empty file that acquire() created as the lock's target, when it
  /// is still there unchanged: a run that ends before its first record then
  /// leaves nothing behind in a directory that held no output.
  void remove_placeholder();

 private:
  int fd_ = -1;
  const char* name_ = nullptr;
  bool created_ = false;
  dev_t dev_{};
  ino_t ino_{};
};
