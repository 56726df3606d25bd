// Units of the format engine: buffered record reading from input files and
// standard input, and the line buffer of standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fio::detail {

/// An input connection. Records are handed out as views into a large read
/// buffer that grows only for a line longer than itself; a view stays valid
/// until the next record is taken.
class InputUnit {
 public:
  InputUnit() = default;
  InputUnit(const InputUnit&) = delete;
  InputUnit& operator=(const InputUnit&) = delete;
  ~InputUnit() { close(); }

  /// Takes ownership of `fd` (standard input, fd 0, is never closed).
  void attach(int fd, std::string name, dev_t dev, ino_t ino);
  /// Standard input: no file identity to compare opens against.
  void attach_stdin();
  /// Reads from an in-memory text instead of a file.
  void attach_text(std::string text, std::string name);
  void close();
  /// Called before each read from the file descriptor and again when a signal
  /// interrupts one (see Io::set_interrupt_check); null for none.
  void set_interrupt_check(void (*check)()) { interrupt_check_ = check; }

  /// The next record without its line feed; false when the file has none left.
  bool next_record(std::string_view& rec);

  /// The text not yet taken as records, at least `want` bytes of it unless the
  /// file ends sooner. Valid until the next call on this unit.
  std::string_view unread(std::size_t want) {
    if (end_ - beg_ >= want) return {buf_.data() + beg_, end_ - beg_};
    return unread_after_fill(want);
  }
  /// Takes the next record, whose caller has seen that it is exactly `len`
  /// bytes long: no line feed among them and one right after.
  void take_record(std::size_t len) {
    beg_ = scanned_ = beg_ + len + 1;
    ++records_;
  }
  /// The caller has seen that the first `len` unread bytes hold no line feed:
  /// the search for the end of the next record starts after them.
  void no_line_end_before(std::size_t len) {
    if (scanned_ < beg_ + len) scanned_ = beg_ + len;
  }

  /// Byte offset in the file of the next record.
  long long offset() const { return base_ + static_cast<long long>(beg_); }
  /// Moves a file unit to byte `offset`, the start of a record that follows
  /// `records` records; false for standard input and in-memory text.
  bool seek(long long offset, long records);

  bool connected() const { return connected_; }
  bool same_file(dev_t dev, ino_t ino) const { return has_identity_ && dev == dev_ && ino == ino_; }
  const std::string& name() const { return name_; }
  long records() const { return records_; }

  bool at_eof = false;  // a read has met the end of the file: later reads fail with 252

 private:
  bool fill();
  std::string_view unread_after_fill(std::size_t want);

  void (*interrupt_check_)() = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  bool has_identity_ = false;
  bool fd_done_ = false;
  dev_t dev_{};
  ino_t ino_{};
  std::string name_;
  std::vector<char> buf_;
  std::size_t beg_ = 0, end_ = 0, scanned_ = 0;
  long long base_ = 0;  // offset in the file of buf_[0]
  long records_ = 0;
};

/// Standard output: whole lines collected and written in large blocks, or kept
/// in memory for tests.
class OutputUnit {
 public:
  explicit OutputUnit(bool capture) : capture_(capture) {}
  ~OutputUnit() { flush(); }
  void line(std::string_view text);
  void flush();
  const std::string& text() const { return buf_; }
  int error() const { return error_; }

 private:
  bool capture_;
  int error_ = 0;  // errno of the first failed write; later output is dropped
  std::string buf_;
};

}  // namespace fio::detail
