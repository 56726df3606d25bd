// Compressed input files: gzip and zstd streams, recognised by their first bytes
// and decompressed as the statements read on, never as a whole. Either a thread
// of their own decompresses a few blocks ahead of the statements, or each read
// decompresses what it asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fio::detail {

enum class Compression : std::uint8_t { none, gzip, zstd, bzip2, xz };

/// Bytes that sniff() looks at (fewer only when the file is shorter).
inline constexpr std::size_t sniff_bytes = 6;

/// The compression that the first bytes of a file show; none for text.
Compression sniff(std::string_view first);

/// The name of a compression, as its tools call it ("gzip", "bzip2", ...).
std::string_view compression_name(Compression c);

/// A stream that cannot be read on: the error number of the statement that
/// meets it, the reason (the library's for a damaged stream) and, for a form
/// that is not read, the command that converts the file.
struct StreamFailure : std::runtime_error {
  StreamFailure(int error_number, std::string why, std::string how_to_convert = {})
      : std::runtime_error(why), number(error_number), reason(std::move(why)), hint(std::move(how_to_convert)) {}
  int number;
  std::string reason;
  std::string hint;
};

/// The failure for a file `name` compressed in a form that is not read
/// (bzip2, xz): names the form, and the hint gives the commands that convert it.
StreamFailure not_read(Compression c, std::string_view name);

/// The decompressed text of a compressed file.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  /// Decompressed bytes into dst, at most n (n > 0): 0 only at the end of the
  /// stream. A damaged or cut stream throws StreamFailure.
  virtual std::size_t read(char* dst, std::size_t n) = 0;
};

/// A decompressor of the gzip or zstd stream on `fd`, whose first bytes `head`
/// were already read from it. With `ahead`, a thread of its own decompresses
/// into a few blocks ahead of the reads, and `wait_check` (if any) is called
/// while a read waits for one; it may throw to abandon the read. The
/// decompressor reads `fd` but does not close it.
std::unique_ptr<Decompressor> open_decompressor(Compression c, int fd, std::string_view head, bool ahead,
                                                void (*wait_check)());

}  // namespace fio::detail
