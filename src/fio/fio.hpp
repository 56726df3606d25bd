// The format engine: every line the converter reads or writes goes through here.
//
// Statements mirror the record-oriented I/O of the analysis files: a unit number,
// a format string such as "(10E12.4)" and a list of items. A format string is
// compiled on first use and kept by the Io; each statement runs the compiled
// form against the unit's current record. An Io owns its units, its compiled
// formats and its scratch buffers: two Io objects share nothing.
//
//   io.read(50, "(I4,I5,4I3,5I4)", {ntime, iyear, imo, ida, ihr, imin, a, b, c, d, e});
//   int st = 0;
//   io.read(50, "(10E12.4)", {std::span<double>(row, 37)}, &st);
//   io.write(fio::unit_stdout, "(1x,'ith .ne. jth - stop',2i3,f7.2)", {ith, jth, rowval});
//   io.internal_write(buf, "('Error defining double variable ',a)", {name});
//   io.list_read(fio::unit_stdin, {npair});
//   io.list_write(fio::unit_stdout, {"nf_open istat=", istat, ncid});
//   fio::stop("nc_rdmag");
//
// A failed statement without a status variable, and a stop, throw fio::RunEnd,
// which only main() catches: it finishes the run (closing the output file) and
// exits with the status the exception carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace fio {

// ---------------------------------------------------------------- run end

/// Thrown by a stop or by a failed statement without a status variable.
/// `text` is what goes to standard error (complete lines, each ending in '\n').
struct RunEnd {
  int exit_status;
  std::string text;
  bool notice = false;  // a stop without a code: the caller may say where the run was, or drop the notice
  // A failed statement: its unit (-1 for an internal write), error number, and the
  // file and record (line) it was at, when the unit has a file. 0 and empty otherwise.
  int unit = 0;
  int error = 0;
  std::string file{};
  long line = 0;
};

/// The units connected from the start: standard input and standard output.
inline constexpr int unit_stdin = 5;
inline constexpr int unit_stdout = 6;

inline constexpr int exit_stop = 1;         // every stop ends a run that went wrong
inline constexpr int exit_io_failure = 127; // a failed statement without a status variable

/// Ends the run with the stop notice on standard error (RunEnd::notice is set:
/// the converter leaves it out when NO_STOP_MESSAGE was set at start-up).
[[noreturn]] void stop();
/// Ends the run with `code` and a line feed on standard error.
[[noreturn]] void stop(std::string_view code);

/// Error numbers of failed statements and their fixed texts.
namespace err {
inline constexpr int unit_not_connected = 201;
inline constexpr int already_connected = 207;
inline constexpr int file_not_found = 209;
inline constexpr int cannot_open = 210;  // exists but cannot be read (a directory, no permission)
inline constexpr int invalid_file_name = 211;
inline constexpr int past_end_of_file = 217;
inline constexpr int past_end_of_record = 219;
inline constexpr int after_last_internal_record = 220;
inline constexpr int format_syntax = 221;
inline constexpr int lexical_error = 225;
inline constexpr int conversion = 231;
inline constexpr int type_mismatch = 235;
inline constexpr int infinite_format_scan = 246;
inline constexpr int after_end_of_file = 252;
inline constexpr int damaged_stream = 256;        // a gzip or zstd file that cannot be decompressed
inline constexpr int compression_not_read = 257;  // a bzip2 or xz file

/// Every error number with its fixed text, in increasing order of number.
struct Entry {
  int number;
  std::string_view text;
};
inline constexpr Entry table[] = {
    {unit_not_connected, "unit is not connected"},
    {already_connected, "file is already connected to another unit"},
    {file_not_found, "'OLD' specified for file which does not exist"},
    {cannot_open, "file cannot be opened for reading"},
    {invalid_file_name, "invalid file name"},
    {past_end_of_file, "attempt to read past end of file"},
    {past_end_of_record, "attempt to read/write past end of record"},
    {after_last_internal_record, "write after last internal record"},
    {format_syntax, "syntax error in format string"},
    {lexical_error, "lexical error-- unknown token type"},
    {conversion, "error on data conversion"},
    {type_mismatch, "edit descriptor does not match item type"},
    {infinite_format_scan, "infinite format scan for edit descriptor"},
    {after_end_of_file, "operation attempted after end of file"},
    {damaged_stream, "compressed input is damaged"},
    {compression_not_read, "input compressed in a form that is not read"},
};
inline constexpr std::string_view unknown_text = "unknown input/output error";
}  // namespace err

/// The fixed text of an error number ("attempt to read past end of file", ...).
std::string_view error_text(int number);

// ---------------------------------------------------------------- items

/// A fixed-length character variable of N characters, blank-padded.
template <std::size_t N>
using Chars = std::array<char, N>;

/// Makes a blank-filled Chars<N> holding `s` (cut to N characters).
template <std::size_t N>
Chars<N> chars(std::string_view s) {
  Chars<N> c;
  c.fill(' ');
  for (std::size_t i = 0; i < N && i < s.size(); ++i) c[i] = s[i];
  return c;
}

/// The text of a character variable without its trailing blanks.
std::string_view trimmed(std::string_view s);

enum class Kind : std::uint8_t { integer, real, character };

/// A variable (or array of variables) that a read fills. Arrays are taken in
/// storage order; a character array is `count` variables of `len` characters each.
struct In {
  Kind kind = Kind::integer;
  void* ptr = nullptr;
  std::size_t count = 0;  // an empty item transfers nothing
  std::size_t len = 0;    // characters per element (character items only)

  In() = default;
  In(int& v) : kind(Kind::integer), ptr(&v), count(1), len(0) {}
  In(double& v) : kind(Kind::real), ptr(&v), count(1), len(0) {}
  In(std::span<int> a) : kind(Kind::integer), ptr(a.data()), count(a.size()), len(0) {}
  In(std::span<double> a) : kind(Kind::real), ptr(a.data()), count(a.size()), len(0) {}
  template <std::size_t N>
  In(Chars<N>& c) : kind(Kind::character), ptr(c.data()), count(1), len(N) {}
  template <std::size_t N>
  In(std::span<Chars<N>> a) : kind(Kind::character), ptr(a.data()), count(a.size()), len(N) {}
  /// A character variable given as raw storage.
  static In text(char* p, std::size_t len) { return In(Kind::character, p, 1, len); }

 private:
  In(Kind k, void* p, std::size_t n, std::size_t l) : kind(k), ptr(p), count(n), len(l) {}
};

/// A value (or array of values) that a write takes. A string_view is a character
/// variable whose declared length is the view's size.
struct Out {
  Kind kind = Kind::integer;
  const void* ptr = nullptr;
  std::size_t count = 0;
  std::size_t len = 0;

  Out() = default;
  Out(const int& v) : kind(Kind::integer), ptr(&v), count(1), len(0) {}
  Out(const double& v) : kind(Kind::real), ptr(&v), count(1), len(0) {}
  Out(std::span<const int> a) : kind(Kind::integer), ptr(a.data()), count(a.size()), len(0) {}
  Out(std::span<const double> a) : kind(Kind::real), ptr(a.data()), count(a.size()), len(0) {}
  Out(std::string_view s) : kind(Kind::character), ptr(s.data()), count(1), len(s.size()) {}
  Out(const char* s) : Out(std::string_view(s)) {}
  template <std::size_t N>
  Out(const Chars<N>& c) : kind(Kind::character), ptr(c.data()), count(1), len(N) {}
};

#ifdef VEKO_CHECKED
inline constexpr bool checked_build = true;
#else
inline constexpr bool checked_build = false;
#endif

/// Ends the process with a message naming an item list's capacity.
[[noreturn]] void overflow_abort(std::size_t capacity);

/// A fixed-capacity item list for statements whose items are built in a loop
/// (an implied loop such as (conidx1(j), conidx2(j), j=1,n)). Never allocates;
/// adding beyond the capacity is a programming error: checked builds (debug and
/// sanitizer) end the process with a message, release builds ignore the item.
template <class Item, std::size_t Cap>
class ItemList {
 public:
  void add(Item it) {
    if (n_ < Cap) {
      items_[n_++] = it;
    } else if constexpr (checked_build) {
      overflow_abort(Cap);
    }
  }
  std::span<const Item> span() const { return {items_.data(), n_}; }
  std::size_t size() const { return n_; }

 private:
  std::array<Item, Cap> items_{};
  std::size_t n_ = 0;
};

// ---------------------------------------------------------------- statements

class Io {
 public:
  /// Unit 5 reads file descriptor 0, unit 6 writes to file descriptor 1.
  Io();
  /// For tests: unit 5 reads `stdin_text`; unit 6 collects into a string (see stdout_text).
  explicit Io(std::string stdin_text);
  /// For another thread: statements over the input units of `units_of`, with
  /// compiled formats and scratch space of their own, and a unit 6 that collects
  /// its lines (see take_output). The two must never use the same unit at the
  /// same time; `units_of` outlives this Io and opens no unit while it runs.
  struct SharingUnits {};
  Io(SharingUnits, Io& units_of);
  ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  /// Connects an input unit to an existing file (status "old", formatted, sequential).
  /// Leading and trailing blanks of `name` are not part of the file name.
  void open(int unit, std::string_view name, std::source_location where = std::source_location::current());

  /// Formatted read. With `iostat`, a failure sets it (-1 at end of file, else the
  /// error number) and the run goes on; without, the failure ends the run.
  void read(int unit, std::string_view format, std::initializer_list<In> items, int* iostat = nullptr,
            std::source_location where = std::source_location::current());
  void read(int unit, std::string_view format, std::span<const In> items, int* iostat = nullptr,
            std::source_location where = std::source_location::current());

  /// Formatted write of complete lines to unit 6.
  void write(int unit, std::string_view format, std::initializer_list<Out> items,
             std::source_location where = std::source_location::current());
  void write(int unit, std::string_view format, std::span<const Out> items,
             std::source_location where = std::source_location::current());

  /// Internal write: one record into `buf` (blank-filled). Too long a text raises
  /// 219, a second record 220; an internal write has no status variable, so either
  /// ends the run.
  void internal_write(std::span<char> buf, std::string_view format, std::initializer_list<Out> items,
                      std::source_location where = std::source_location::current());
  void internal_write(std::span<char> buf, std::string_view format, std::span<const Out> items,
                      std::source_location where = std::source_location::current());

  /// List-directed read (unit 5).
  void list_read(int unit, std::initializer_list<In> items, int* iostat = nullptr,
                 std::source_location where = std::source_location::current());
  /// List-directed write (unit 6).
  void list_write(int unit, std::initializer_list<Out> items,
                  std::source_location where = std::source_location::current());

  /// Sets the function called before each read from an input file descriptor
  /// (standard input included) and again when a signal interrupts one; null, the
  /// default, for none. It may throw to abandon the statement: the converter ends
  /// the run this way on SIGINT and SIGTERM, also while waiting on standard input.
  /// Applies to the units connected now and to those connected later.
  void set_interrupt_check(void (*check)());

  /// Writes to unit 6 the lines that `from` collected on its unit 6, which then
  /// holds none.
  void take_output(Io& from);

  /// Whether input files opened from now on that are compressed (gzip or zstd,
  /// known by their first bytes) are decompressed by a thread of their own, a
  /// few blocks ahead of the statements (the default), or by the statements
  /// themselves. A bzip2 or xz file is not read: its first read fails with 257,
  /// naming the command that converts it; a damaged stream fails a read with
  /// 256 and the library's reason, with or without a status variable. Lines and
  /// byte offsets count the decompressed text.
  void set_decompress_ahead(bool on);

  /// Pushes everything written to unit 6 out to its file descriptor.
  void flush();
  /// The errno of the first failed write to standard output, 0 if none. After
  /// a failure the rest of the output is dropped.
  int stdout_error() const;

  /// The name an input unit is connected to ("" if none) and how many records
  /// (lines) have been read from it, for messages that say where a run was.
  std::string_view unit_name(int unit) const;
  long unit_records(int unit) const;

  /// Byte offset in its file of the next record of an input unit (0 if none).
  long long unit_offset(int unit) const;
  /// Moves a connected input file unit to byte `offset`, the start of a record,
  /// which follows `records` records: later reads start there and count lines from
  /// there. Returns false (the unit unchanged) for a unit without a file. A
  /// compressed file is decompressed again from its start up to the offset.
  bool seek(int unit, long long offset, long records);

  /// What the last list-directed read met on its records: a record ending in a
  /// carriage return (CR-LF line ends), and an unquoted character value cut at a
  /// blank, comma or slash with more text after it on the record (a slash that
  /// ends the statement with text after it counts too). Kept also when the
  /// statement failed.
  /// `ignored` is what a read that filled all its items left unread on its last
  /// record (blanks, a separating comma and a closing slash aside), which the
  /// rules of list-directed input discard: a second name on a name's line.
  struct ListInfo {
    bool cr_end = false;
    bool cut = false;
    std::string ignored;
  };
  ListInfo last_list_read() const;
  /// What unit 6 has collected (the forms that collect only).
  const std::string& stdout_text() const;
  /// Drops what unit 6 has collected.
  void clear_stdout_text();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fio
