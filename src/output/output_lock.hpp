// An advisory lock on the output file, so that two runs in one directory cannot
// write the same vekovol.nc: the second finds it taken and leaves the file alone.
#pragma once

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
  /// an exclusive lock on it without waiting. The lock belongs to this open file
  /// and stays when the netCDF library opens, truncates and closes the same file.
  Result acquire(const char* name);

 private:
  int fd_ = -1;
};
