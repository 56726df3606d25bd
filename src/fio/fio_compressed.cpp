#include "fio/fio_compressed.hpp"

#include <isa-l/igzip_lib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "fio/fio.hpp"

namespace fio::detail {

Compression sniff(std::string_view first) {
  auto starts = [&](std::string_view magic) { return first.substr(0, magic.size()) == magic; };
  if (starts("\x1f\x8b")) return Compression::gzip;
  if (starts("\x28\xb5\x2f\xfd")) return Compression::zstd;
  if (starts("BZh")) return Compression::bzip2;
  if (starts(std::string_view("\xfd" "7zXZ\0", 6))) return Compression::xz;
  return Compression::none;
}

std::string_view compression_name(Compression c) {
  switch (c) {
    case Compression::gzip: return "gzip";
    case Compression::zstd: return "zstd";
    case Compression::bzip2: return "bzip2";
    case Compression::xz: return "xz";
    case Compression::none: break;
  }
  return "none";
}

namespace {

// A file name as one word of a shell command.
std::string quoted(std::string_view name) {
  std::string q = "'";
  for (char c : name) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string without_suffix(std::string_view name, std::string_view suffix) {
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

}  // namespace

StreamFailure not_read(Compression c, std::string_view name) {
  const bool bz = c == Compression::bzip2;
  const std::string tool = bz ? "bzip2" : "xz";
  const std::string text = without_suffix(name, bz ? ".bz2" : ".xz");
  const std::string hint = "convert it to zstd with: " + tool + " -dc " + quoted(name) + " | zstd -19 -o " +
                           quoted(text + ".zst") + " (or to plain text with: " + (bz ? "bunzip2 " : "xz -d ") +
                           quoted(name) + ")";
  return StreamFailure(err::compression_not_read, tool, hint);
}

namespace {

constexpr std::size_t input_chunk = 1 << 17;

[[noreturn]] void damaged(std::string reason) { throw StreamFailure(err::damaged_stream, std::move(reason)); }

// Compressed bytes from the descriptor, after the ones already read.
class Source {
 public:
  Source(int fd, std::string_view head, void (*check)()) : fd_(fd), check_(check), buf_(input_chunk) {
    if (head.size() > buf_.size()) buf_.resize(head.size());
    std::memcpy(buf_.data(), head.data(), head.size());
    end_ = head.size();
  }
  // Takes the next chunk when everything before was used; false at the end of the file.
  std::size_t refill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) {
        if (check_) check_();
        continue;
      }
      if (n < 0) damaged(std::string("read error: ") + std::strerror(errno));
      end_ = static_cast<std::size_t>(n);
      if (n == 0) eof_ = true;
      return end_;
    }
  }
  unsigned char* data() { return buf_.data(); }
  // The bytes of the first chunk (the head), then those of each refill.
  std::size_t initial() const { return end_; }
  bool eof() const { return eof_; }

 private:
  int fd_;
  void (*check_)();
  std::vector<unsigned char> buf_;
  std::size_t end_ = 0;
  bool eof_ = false;
};

const char* isal_reason(int r) {
  switch (r) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK: return "invalid lookback distance";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "unsupported compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect checksum";
    case ISAL_NEED_DICT: return "stream needs a dictionary";
    default: return "invalid data";
  }
}

// gzip through ISA-L's igzip; members one after another make one text.
class Gzip final : public Decompressor {
 public:
  Gzip(int fd, std::string_view head, void (*check)()) : src_(fd, head, check), st_(new inflate_state) {
    isal_inflate_init(st_.get());
    st_->crc_flag = ISAL_GZIP;
    st_->next_in = src_.data();
    st_->avail_in = static_cast<std::uint32_t>(src_.initial());
  }

  std::size_t read(char* dst, std::size_t n) override {
    for (;;) {
      if (st_->avail_in == 0 && !src_.eof()) take_chunk();
      if (member_done_) {
        if (st_->avail_in == 0) return 0;  // the end of the last member
        next_member();
      }
      st_->next_out = reinterpret_cast<std::uint8_t*>(dst);
      st_->avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
      const std::uint32_t before = st_->avail_out;
      const int r = isal_inflate(st_.get());
      if (r < 0) damaged(std::string("gzip: ") + isal_reason(r));
      const std::size_t got = before - st_->avail_out;
      if (st_->block_state == ISAL_BLOCK_FINISH) member_done_ = true;
      if (got > 0) return got;
      if (!member_done_ && st_->avail_in == 0 && src_.eof()) damaged("gzip: the stream ends early (the file is cut short)");
    }
  }

 private:
  void take_chunk() {
    st_->avail_in = static_cast<std::uint32_t>(src_.refill());
    st_->next_in = src_.data();
  }
  // Another member follows the one that ended: it must start like one.
  void next_member() {
    if (st_->next_in[0] != 0x1f || (st_->avail_in > 1 && st_->next_in[1] != 0x8b))
      damaged("gzip: data after the end of the compressed stream");
    std::uint8_t* in = st_->next_in;
    const std::uint32_t avail = st_->avail_in;
    isal_inflate_reset(st_.get());
    st_->crc_flag = ISAL_GZIP;
    st_->next_in = in;
    st_->avail_in = avail;
    member_done_ = false;
  }

  Source src_;
  std::unique_ptr<inflate_state> st_;  // large: on the heap
  bool member_done_ = false;
};

// zstd through libzstd; frames one after another make one text.
class Zstd final : public Decompressor {
 public:
  Zstd(int fd, std::string_view head, void (*check)()) : src_(fd, head, check), ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
    in_ = {src_.data(), src_.initial(), 0};
  }
  ~Zstd() override { ZSTD_freeDCtx(ctx_); }
  Zstd(const Zstd&) = delete;
  Zstd& operator=(const Zstd&) = delete;

  std::size_t read(char* dst, std::size_t n) override {
    for (;;) {
      if (in_.pos == in_.size && !src_.eof()) in_ = {src_.data(), src_.refill(), 0};
      const bool no_input = in_.pos == in_.size && src_.eof();
      if (no_input && frame_done_) return 0;
      ZSTD_outBuffer out{dst, n, 0};
      const std::size_t r = ZSTD_decompressStream(ctx_, &out, &in_);
      if (ZSTD_isError(r)) damaged(std::string("zstd: ") + ZSTD_getErrorName(r));
      frame_done_ = r == 0;  // a frame complete, all its text handed out
      if (out.pos > 0) return out.pos;
      if (no_input && !frame_done_) damaged("zstd: the stream ends early (the file is cut short)");
    }
  }

 private:
  Source src_;
  ZSTD_DCtx* ctx_;
  ZSTD_inBuffer in_{};
  bool frame_done_ = false;
};

// Runs a decompressor in a thread of its own, a few blocks ahead of the reads.
class Ahead final : public Decompressor {
 public:
  Ahead(std::unique_ptr<Decompressor> inner, void (*wait_check)()) : inner_(std::move(inner)), check_(wait_check) {
    for (auto& b : blocks_) b.data.reset(new char[block_size]);
    thread_ = std::thread([this] { produce(); });
  }
  ~Ahead() override {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  std::size_t read(char* dst, std::size_t n) override {
    std::unique_lock<std::mutex> l(m_);
    while (taken_ == filled_ && !done_) {
      // Waits in steps, so that an interrupted run does not wait for the stream.
      if (cv_.wait_for(l, std::chrono::milliseconds(50)) == std::cv_status::timeout && check_) {
        l.unlock();
        check_();
        l.lock();
      }
    }
    if (taken_ == filled_) {
      if (error_) std::rethrow_exception(error_);
      return 0;
    }
    Block& b = blocks_[taken_ % blocks_.size()];
    l.unlock();  // the producer leaves a filled block alone until it is taken
    const std::size_t k = std::min(n, b.len - at_);
    std::memcpy(dst, b.data.get() + at_, k);
    at_ += k;
    if (at_ == b.len) {
      at_ = 0;
      l.lock();
      ++taken_;
      l.unlock();
      cv_.notify_all();
    }
    return k;
  }

 private:
  static constexpr std::size_t block_size = 1 << 19;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;
  };

  void produce() {
    // Signals go to the threads that act on them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::exception_ptr error;
    for (;;) {
      std::size_t slot = 0;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return quit_ || filled_ - taken_ < blocks_.size(); });
        if (quit_) return;
        slot = filled_ % blocks_.size();
      }
      Block& b = blocks_[slot];
      b.len = 0;
      try {
        while (b.len < block_size) {
          const std::size_t k = inner_->read(b.data.get() + b.len, block_size - b.len);
          if (k == 0) break;
          b.len += k;
        }
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(m_);
        if (b.len > 0) ++filled_;
        if (b.len < block_size) {  // the end of the stream, or damage after the text before it
          done_ = true;
          error_ = error;
        }
      }
      cv_.notify_all();
      if (b.len < block_size) return;
    }
  }

  std::unique_ptr<Decompressor> inner_;
  void (*check_)();
  std::array<Block, 4> blocks_;
  std::size_t at_ = 0;  // read position in the block being taken
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t filled_ = 0, taken_ = 0;
  bool done_ = false, quit_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace

std::unique_ptr<Decompressor> open_decompressor(Compression c, int fd, std::string_view head, bool ahead,
                                                void (*wait_check)()) {
  std::unique_ptr<Decompressor> d;
  // The thread ahead is never interrupted by a read: only the waits check.
  void (*source_check)() = ahead ? nullptr : wait_check;
  if (c == Compression::gzip) d = std::make_unique<Gzip>(fd, head, source_check);
  else d = std::make_unique<Zstd>(fd, head, source_check);
  if (ahead) d = std::make_unique<Ahead>(std::move(d), wait_check);
  return d;
}

}  // namespace fio::detail
