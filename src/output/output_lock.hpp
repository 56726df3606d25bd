// Who owns the file at an output's name while a run writes it.
//
// The file a run writes is the output's name with symbolic links followed to
// their final target, as creating the file through the name would: a link stays
// a link, and the target gets the new contents. A run holds two locks for its
// whole length, neither of which needs a file under the output's name:
// - a lock file beside the target, TARGET.lock, which the run makes when the
//   target's directory is writable and removes at its end (a killed run leaves
//   it empty; the next run takes it over and removes it);
// - the file at the target itself, when there is one, opened for writing: a
//   file this run cannot write is refused, as the create would refuse it.
// The new output, written under another name and renamed onto the target, is
// locked too (UnfinishedOutput), so that whichever file the target names is
// locked. Two runs that would write one file, through any names, exclude each
// other: the second finds a lock taken and leaves everything alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace output {

/// The file written for output `name`: `name`, or the final target of the
/// symbolic links it names (the target need not exist). False, with errno set,
/// when the links cannot be followed (a loop, a name too long).
bool output_target(const std::string& name, std::string& target);

class OutputLock {
 public:
  enum class Result {
    held,     // this run holds the output
    taken,    // another run holds it
    refused   // the output cannot be written: error() says why, as the create would
  };

  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  /// Removes the lock file this run holds, then releases both locks.
  ~OutputLock();

  /// Takes the locks of output file `target` (links already followed) without
  /// waiting, and looks at the file there. Nothing is created but the lock file,
  /// and nothing at `target` is changed.
  Result acquire(const std::string& target);

  /// With Result::refused, the system's reason (an errno value).
  int error() const { return error_; }
  /// The target's directory cannot take a new file, but the file at the target
  /// can be written: it is written in place, as the plain create would.
  bool in_place() const { return in_place_; }
  /// Whether a file was at the target, and its permission bits.
  bool had_file() const { return had_file_; }
  mode_t mode() const { return mode_; }
  /// The lock file's name for output file `target`.
  static std::string lock_name(const std::string& target) { return target + ".lock"; }

 private:
  Result take_lock_file(const std::string& target, bool create);

  int lock_fd_ = -1;    // the lock file
  int target_fd_ = -1;  // the file at the target, when there was one
  std::string lock_path_;
  bool remove_lock_ = false;  // the lock file is this run's to remove at its end
  dev_t lock_dev_{};
  ino_t lock_ino_{};
  int error_ = 0;
  bool in_place_ = false;
  bool had_file_ = false;
  mode_t mode_ = 0;
};

}  // namespace output
