// The new output file while it has no complete record: it is written under a
// name of its own in the directory of the file it will replace (the final target
// of a link) and takes that file's name by an atomic rename only once it is
// worth keeping, so that a run ending early leaves an earlier output as it was.
#pragma once

#include <sys/types.h>

#include <string>

namespace output {

class UnfinishedOutput {
 public:
  UnfinishedOutput() = default;
  UnfinishedOutput(const UnfinishedOutput&) = delete;
  UnfinishedOutput& operator=(const UnfinishedOutput&) = delete;
  /// Releases the file's lock; the file itself stays (see discard()).
  ~UnfinishedOutput();

  /// Chooses the unfinished name of output `name` for this process,
  /// `name`.unfinished-PID, and removes the unfinished files of `name` left in its
  /// directory by runs that are gone (killed outright): those nobody holds locked.
  void prepare(const std::string& name);
  /// The name to create the file under; empty before prepare().
  const std::string& path() const { return path_; }
  /// Locks the created file, so that no other run takes it for a leftover.
  void lock();
  /// Gives the file the permission bits `mode` when it takes the output's name,
  /// those of the file it replaces, as a create over that file keeps them.
  void keep_mode(mode_t mode) {
    mode_ = mode;
    keep_mode_ = true;
  }
  /// Renames the file to the output's name. False, with errno set, when the
  /// rename fails.
  bool commit();
  bool committed() const { return committed_; }
  /// Removes the file unless it was committed.
  void discard();

 private:
  std::string name_, path_;
  int fd_ = -1;
  bool committed_ = false;
  bool keep_mode_ = false;
  mode_t mode_ = 0;
};

/// The prefix of the unfinished files of output `name`, up to the owner's pid.
std::string unfinished_prefix(const std::string& name);

}  // namespace output
