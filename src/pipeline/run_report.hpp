// The run report: one JSON document (docs/report.schema.json) that tells a
// program what a run read, which records it wrote from which lines, the input
// damage it passed over and how it ended, from the run's own structures.
//
// Records are kept as fixed-size entries in storage reserved when a pair opens,
// so that noting one allocates nothing; the text is made once, at the end.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/pair_records.hpp"
#include "readers/rdveko_damage.hpp"

namespace pipeline {

/// How a run ended, as the report gives it. `file`, `line` and `unit` are left
/// out (null) where they do not apply: empty, 0 and 0.
struct RunEndFacts {
  int status = 0;
  std::string_view kind = "normal";  // normal, stop, io, interrupted, write, usage
  std::string file;
  long line = 0;
  int unit = 0;
  std::string message;  // what the run wrote to standard error about its end, without the last line feed
};

class RunReport {
 public:
  /// A report of the run started with the command line `command`.
  explicit RunReport(std::vector<std::string> command) : command_(std::move(command)) {}

  /// Notes an input file by the name it was opened under, with what stat() says of
  /// it now; a name noted before is not noted again. A file that cannot be
  /// examined is left out (the run's end says why it could not be read).
  void input(std::string_view path);
  /// Makes room for `n` more records, so that the next `n` calls of record()
  /// allocate nothing.
  void reserve(int n);
  /// Notes record `index` (from 1) of the output, read from NH file `nh` and SH
  /// file `sh` (names noted by pair()).
  void record(int index, const TimeRecord& r);
  /// The NH and SH names of the pair whose records follow.
  void pair(std::string_view nh, std::string_view sh);

  /// The whole document.
  std::string json(const veko::InputDamage* damage, const RunEndFacts& end) const;

 private:
  struct Input {
    std::string path;
    long long size, mtime_ns;
    unsigned long long inode, device;
  };
  struct Record {
    int index;
    double ftime;
    veko::RecordHead nh, sh;
    long nh_line, sh_line;
    int pair;  // into names_, NH at 2 * pair, SH at 2 * pair + 1
  };
  std::vector<std::string> command_;
  std::vector<Input> inputs_;
  std::vector<std::string> names_;
  std::vector<Record> records_;
};

/// Writes `text` to `path` whole or not at all: into a new file beside it, then
/// renamed over it. On failure returns false with the reason in `error`.
bool write_whole(const std::string& path, std::string_view text, std::string& error);

/// Whether a file can be made in the directory of `path`; on failure the reason in
/// `error`. Checked before the run starts, so that a run does not convert for
/// nothing when its report could not be written at the end.
bool can_write_beside(const std::string& path, std::string& error);

/// `text` as a JSON string, quoted. Bytes that are not UTF-8 become the escapes
/// U+DC80 to U+DCFF, so that a reader that decodes file names the way the system
/// encodes them (surrogate escapes) gets the very bytes back.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pipeline
