#include "input/fio_units.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fio::detail {
namespace {
constexpr std::size_t initial_buffer = 1 << 18;  // stays in the second-level cache: the copy from the kernel is cheaper
constexpr std::size_t stdin_buffer = 1 << 16;  // a few short lines; grows for longer ones
constexpr std::size_t output_block = 1 << 16;
}  // namespace

void InputUnit::attach(int fd, std::string name, dev_t dev, ino_t ino) {
  close();
  fd_ = fd;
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
  if (fd_ > 2) ::close(fd_);
  fd_ = -1;
  connected_ = has_identity_ = fd_done_ = at_eof = false;
  beg_ = end_ = scanned_ = 0;
  base_ = 0;
  records_ = 0;
  name_.clear();
}

bool InputUnit::fill() {
  if (beg_ > 0) {
    std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
    base_ += static_cast<long long>(beg_);
    end_ -= beg_;
    scanned_ -= beg_;
    beg_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  if (interrupt_check_) interrupt_check_();
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) {
      if (interrupt_check_) interrupt_check_();
      continue;
    }
    if (n <= 0) {
      fd_done_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

bool InputUnit::seek(long long offset, long records) {
  if (!connected_ || fd_ <= 0 || !has_identity_) return false;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  base_ = offset;
  beg_ = end_ = scanned_ = 0;
  fd_done_ = at_eof = false;
  records_ = records;
  return true;
}

std::string_view InputUnit::unread_after_fill(std::size_t want) {
  // Reads on only while no whole record is buffered: a pipe then waits for no
  // more input than next_record would.
  while (end_ - beg_ < want && connected_ && !fd_done_ && fd_ >= 0) {
    if (end_ > scanned_ && std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_)) break;
    fill();
  }
  return {buf_.data() + beg_, end_ - beg_};
}

bool InputUnit::next_record(std::string_view& rec) {
  if (!connected_) return false;
  for (;;) {
    const char* base = buf_.data();
    // An empty in-memory text has no buffer at all: memchr must not see its null pointer.
    // The search often starts right on the line feed (after fields read in place).
    const void* nl = nullptr;
    if (end_ > scanned_) nl = base[scanned_] == '\n' ? base + scanned_ : std::memchr(base + scanned_, '\n', end_ - scanned_);
    if (nl) {
      auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      rec = std::string_view(base + beg_, at - beg_);
      beg_ = scanned_ = at + 1;
      ++records_;
      return true;
    }
    scanned_ = end_;
    if (fd_done_ || fd_ < 0) {
      if (end_ > beg_) {  // a last line without a line feed is still a record
        rec = std::string_view(base + beg_, end_ - beg_);
        beg_ = scanned_ = end_;
        ++records_;
        return true;
      }
      return false;
    }
    fill();
  }
}

void OutputUnit::line(std::string_view text) {
  buf_.append(text);
  buf_.push_back('\n');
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
