// Units of the format engine: buffered record reading from input files and
// standard input, and the line buffer of standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fio/fio_compressed.hpp"

namespace fio::detail {

/// An input connection, read through a record cursor. The cursor stands in
/// the current record; a statement looks at the bytes ahead of it and commits
/// what it has consumed, saying whether that ended the record. Records are
/// views into a large read buffer that grows only for a line longer than
/// itself; a view stays valid until the next call that may read (peek,
/// record, next_record).
class InputUnit {
 public:
  InputUnit() = default;
  InputUnit(const InputUnit&) = delete;
  InputUnit& operator=(const InputUnit&) = delete;
  ~InputUnit() { close(); }

  /// Takes ownership of `fd` (standard input, fd 0, is never closed). The
  /// first read looks at the file's first bytes: a gzip or zstd file is read
  /// through a decompressor (in a thread ahead of the reads with
  /// `decompress_ahead`), a bzip2 or xz file fails it with StreamFailure.
  void attach(int fd, std::string name, dev_t dev, ino_t ino, bool decompress_ahead = true);
  /// Standard input: no file identity to compare opens against.
  void attach_stdin();
  /// Reads from an in-memory text instead of a file.
  void attach_text(std::string text, std::string name);
  void close();
  /// Called before each read from the file descriptor and again when a signal
  /// interrupts one (see Io::set_interrupt_check); null for none.
  void set_interrupt_check(void (*check)()) { interrupt_check_ = check; }

  /// Passes over the rest of the current record and starts the next one, with
  /// the cursor at its first column. Returns 0, or the error number of a read
  /// at the end of the file (217) or after it (252).
  int next_record() {
    // The common case: the current record's end is known and more text follows it.
    if (open_ && rec_end_ != unknown && rec_end_ + 1 < end_) {
      cur_ = scanned_ = rec_end_ + 1;
      rec_end_ = unknown;
      ++records_;
      return 0;
    }
    return next_record_slow();
  }

  /// The current record from the cursor up to its line feed (excluded).
  std::string_view record() {
    const std::size_t e = record_end();  // may read on and move the buffer
    return {buf_.data() + cur_, e - cur_};
  }

  /// The bytes from the cursor on: at least `want`, unless the current record's
  /// line feed or the end of the file comes sooner. They may reach past the
  /// record's end; only committed bytes count as read.
  std::string_view peek(std::size_t want) {
    if (end_ - cur_ >= want) return {buf_.data() + cur_, end_ - cur_};
    return peek_after_fill(want);
  }

  /// Moves the cursor `len` bytes on; the caller has seen that they hold no
  /// line feed. With `ended`, the byte right after them is the record's line
  /// feed: the record ends at the cursor, and next_record finds it there
  /// without a search.
  void commit(std::size_t len, bool ended) {
    cur_ += len;
    if (scanned_ < cur_) scanned_ = cur_;
    if (ended) rec_end_ = cur_;
  }

  /// Byte offset in the file of the next record (the current one is passed over).
  long long offset() {
    if (!open_) return base_ + static_cast<long long>(cur_);
    const std::size_t e = record_end();  // may read on and move the buffer
    return base_ + static_cast<long long>(e < end_ ? e + 1 : e);
  }
  /// Moves a file unit to byte `offset`, the start of a record that follows
  /// `records` records; false for standard input and in-memory text.
  bool seek(long long offset, long records);

  bool connected() const { return connected_; }
  bool same_file(dev_t dev, ino_t ino) const { return has_identity_ && dev == dev_ && ino == ino_; }
  const std::string& name() const { return name_; }
  /// Records started so far (the current one included).
  long records() const { return records_; }

  bool at_eof = false;  // a read has met the end of the file: later reads fail with 252

 private:
  static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

  bool fill();
  // Reads the next bytes of the file's text (decompressed), 0 at its end.
  std::size_t source_read(char* dst, std::size_t n);
  std::size_t first_read(char* dst, std::size_t n);
  std::size_t raw_read(char* dst, std::size_t n);
  int next_record_slow();
  std::size_t record_end() { return rec_end_ != unknown ? rec_end_ : find_record_end(); }
  std::size_t find_record_end();
  std::string_view peek_after_fill(std::size_t want);

  void (*interrupt_check_)() = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  bool has_identity_ = false;
  bool fd_done_ = false;
  bool open_ = false;  // a record has been started and not yet passed over
  bool sniffed_ = true;  // the file's first bytes have been looked at
  bool decompress_ahead_ = true;
  std::unique_ptr<Decompressor> decoder_;  // a compressed file's
  dev_t dev_{};
  ino_t ino_{};
  std::string name_;
  std::vector<char> buf_;
  // The cursor, the end of the buffered text, the end of the part of the current
  // record known to hold no line feed, and the current record's line feed
  // (or the end of the file) once found.
  std::size_t cur_ = 0, end_ = 0, scanned_ = 0, rec_end_ = unknown;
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
  /// Complete lines, each ending in '\n'.
  void lines(std::string_view text);
  void flush();
  const std::string& text() const { return buf_; }
  /// Drops what a capturing unit holds; a unit that writes keeps its pending text.
  void clear() {
    if (capture_) buf_.clear();
  }
  int error() const { return error_; }

 private:
  bool capture_;
  int error_ = 0;  // errno of the first failed write; later output is dropped
  std::string buf_;
};

}  // namespace fio::detail
