#include "fio/fio_units.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fio/fio.hpp"

namespace fio::detail {
namespace {
constexpr std::size_t initial_buffer = 1 << 18;  // stays in the second-level cache: the copy from the kernel is cheaper
constexpr std::size_t stdin_buffer = 1 << 16;  // a few short lines; grows for longer ones
constexpr std::size_t output_block = 1 << 16;
}  // namespace

void InputUnit::attach(int fd, std::string name, dev_t dev, ino_t ino, bool decompress_ahead) {
  close();
  fd_ = fd;
  sniffed_ = false;
  decompress_ahead_ = decompress_ahead;
  name_ = std::move(name);
  dev_ = dev;
  ino_ = ino;
  has_identity_ = true;
  connected_ = true;
  if (buf_.size() < initial_buffer) buf_.resize(initial_buffer);
}

void InputUnit::attach_stdin() {
  close();
  fd_ = 0;
  name_ = "stdin";
  connected_ = true;
  buf_.resize(stdin_buffer);
}

void InputUnit::attach_text(std::string text, std::string name) {
  close();
  name_ = std::move(name);
  buf_.assign(text.begin(), text.end());
  end_ = buf_.size();
  fd_done_ = true;
  connected_ = true;
}

void InputUnit::close() {
  decoder_.reset();  // its thread reads the descriptor
  sniffed_ = true;
  if (fd_ > 2) ::close(fd_);
  fd_ = -1;
  connected_ = has_identity_ = fd_done_ = open_ = at_eof = false;
  cur_ = end_ = scanned_ = 0;
  rec_end_ = unknown;
  base_ = 0;
  records_ = 0;
  name_.clear();
}

bool InputUnit::fill() {
  if (cur_ > 0) {  // keep only the text from the cursor on
    std::memmove(buf_.data(), buf_.data() + cur_, end_ - cur_);
    base_ += static_cast<long long>(cur_);
    end_ -= cur_;
    scanned_ -= cur_;
    if (rec_end_ != unknown) rec_end_ -= cur_;
    cur_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  if (interrupt_check_) interrupt_check_();
  const std::size_t n = source_read(buf_.data() + end_, buf_.size() - end_);
  if (n == 0) {
    fd_done_ = true;
    return false;
  }
  end_ += n;
  return true;
}

std::size_t InputUnit::source_read(char* dst, std::size_t n) {
  if (decoder_) return decoder_->read(dst, n);
  if (!sniffed_) return first_read(dst, n);
  return raw_read(dst, n);
}

std::size_t InputUnit::raw_read(char* dst, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got < 0 && errno == EINTR) {
      if (interrupt_check_) interrupt_check_();
      continue;
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

// The first bytes of the file tell whether it is compressed: a gzip or zstd
// file goes on through a decompressor, which takes the bytes read so far.
std::size_t InputUnit::first_read(char* dst, std::size_t n) {
  sniffed_ = true;
  std::size_t got = 0;
  while (got < sniff_bytes && got < n) {  // a pipe may hand out fewer bytes at first
    const std::size_t k = raw_read(dst + got, n - got);
    if (k == 0) break;
    got += k;
  }
  const Compression c = sniff({dst, got});
  switch (c) {
    case Compression::none: return got;
    case Compression::bzip2:
    case Compression::xz: throw not_read(c, name_);
    case Compression::gzip:
    case Compression::zstd: break;
  }
  decoder_ = open_decompressor(c, fd_, {dst, got}, decompress_ahead_, interrupt_check_);
  return decoder_->read(dst, n);
}

bool InputUnit::seek(long long offset, long records) {
  if (!connected_ || fd_ <= 0 || !has_identity_) return false;
  if (!sniffed_) {  // whether the file is compressed decides how to move in it
    if (::lseek(fd_, 0, SEEK_SET) < 0) return false;
    first_read(buf_.data(), buf_.size());
  }
  if (decoder_) {
    // A compressed stream has no way back: decompress it again from its start.
    decoder_.reset();
    if (::lseek(fd_, 0, SEEK_SET) < 0) return false;
    sniffed_ = false;
    long long left = offset;
    while (left > 0) {
      const std::size_t k = source_read(buf_.data(), static_cast<std::size_t>(
                                                          std::min<long long>(left, static_cast<long long>(buf_.size()))));
      if (k == 0) break;
      left -= static_cast<long long>(k);
    }
  } else if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return false;
  }
  base_ = offset;
  cur_ = end_ = scanned_ = 0;
  rec_end_ = unknown;
  fd_done_ = open_ = at_eof = false;
  records_ = records;
  return true;
}

int InputUnit::next_record_slow() {
  if (at_eof) return err::after_end_of_file;
  if (open_) {
    const std::size_t e = record_end();
    cur_ = e < end_ ? e + 1 : e;  // past the line feed; a last line may lack one
    open_ = false;
  }
  rec_end_ = unknown;
  scanned_ = cur_;
  while (cur_ == end_ && !fd_done_ && fd_ >= 0) fill();
  if (cur_ == end_) {
    at_eof = true;
    return err::past_end_of_file;
  }
  open_ = true;
  ++records_;
  return 0;
}

std::size_t InputUnit::find_record_end() {
  for (;;) {
    // An empty in-memory text has no buffer at all: memchr must not see its null pointer.
    if (scanned_ < end_) {
      const char* base = buf_.data();
      if (const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_))
        return rec_end_ = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
    }
    scanned_ = end_;
    if (fd_done_ || fd_ < 0) return rec_end_ = end_;  // a last line without a line feed is still a record
    fill();
  }
}

std::string_view InputUnit::peek_after_fill(std::size_t want) {
  // Reads on only while the current record's end is not buffered: a pipe then
  // waits for no more input than the record itself.
  while (end_ - cur_ < want && rec_end_ == unknown && !fd_done_ && fd_ >= 0) {
    if (scanned_ < end_) {
      const char* base = buf_.data();
      if (const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
        rec_end_ = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        break;
      }
    }
    scanned_ = end_;
    fill();
  }
  return {buf_.data() + cur_, end_ - cur_};
}

void OutputUnit::line(std::string_view text) {
  buf_.append(text);
  buf_.push_back('\n');
  if (!capture_ && buf_.size() >= output_block) flush();
}

void OutputUnit::lines(std::string_view text) {
  buf_.append(text);
  if (!capture_ && buf_.size() >= output_block) flush();
}

void OutputUnit::flush() {
  if (capture_) return;
  std::size_t done = 0;
  while (error_ == 0 && done < buf_.size()) {
    ssize_t n = ::write(1, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error_ = n < 0 ? errno : EIO;  // the run goes on; its end reports this
    else done += static_cast<std::size_t>(n);
  }
  buf_.clear();
}

}  // namespace fio::detail
