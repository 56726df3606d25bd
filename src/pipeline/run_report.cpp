/*
 * Gathers the facts of a run in memory while it goes on and turns them into JSON text at the end;
 * separate helpers check a destination and write a text to it. Each record stores a number derived
 * from the names noted so far, so pair() has to come before the record() calls of that pair.
 * json() changes nothing in the report and builds the text by appending to one string, which the
 * small append helpers share. The file helpers know nothing of the report: they return false and
 * put the system's reason in the caller's string.
 */
#include "pipeline/run_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#ifndef VEKO_VERSION
#define VEKO_VERSION "unknown"
#endif

namespace pipeline {

using namespace veko;

namespace {

// The damage kinds under the names the report gives them, in the order of Damage.
constexpr std::array<const char*, static_cast<std::size_t>(Damage::kinds)> damage_keys{
    "gridded_rows", "observation_entries", "row_value_lists", "parameter_lines", "unread_nh_records"};

// Length of the UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  // The text must hold at least one byte, since the first is read before any size test. The cast
  // keeps bytes from 0x80 up from turning negative where char is signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (c < 0x80) return 1;
  // The lead byte gives the length, its share of the code point and the smallest value that needs
  // that length. C3 A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = 0xE9, which passes; C0 80
  // ends as 0, below 0x80, and is refused as overlong.
  if ((c & 0xE0) == 0xC0) n = 2, min = 0x80, cp = c & 0x1Fu;
  else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800, cp = c & 0x0Fu;
  else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000, cp = c & 0x07u;
  else return 0;
  // A sequence cut off by the end of the text is refused here, before the loop would read past it.
  if (s.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past the last code point are not UTF-8.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

void append_number(std::string& out, long long v) {
  // The longest value, the most negative 64-bit one, takes 20 characters. to_chars writes no
  // terminating null, so the length comes from r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_unsigned(std::string& out, unsigned long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest text that reads back as the same double.
void append_double(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_date(std::string& out, const RecordHead& h) {
  char buf[48];
  // The quotes are part of the format, so the result is a complete JSON string: 5 March 1998 at
  // 7:30 gives "1998-03-05T07:30".
  const int n = std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d\"", h.iyear, h.imo, h.ida, h.ihr, h.imin);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_side(std::string& out, const RecordHead& h, const std::string& file, long line) {
  out += "{\"date\": ";
  append_date(out, h);
  out += ", \"file\": ";
  append_json_string(out, file);
  out += ", \"line\": ";
  append_number(out, line);
  out += '}';
}

void append_place(std::string& out, const DamagePlace& p) {
  out += "{\"file\": ";
  append_json_string(out, fio::trimmed(std::string_view(p.file.data(), p.file.size())));
  out += ", \"line\": ";
  append_number(out, p.line);
  out += ", \"time\": ";
  // A time of 0 or less means that none applies, and nulls the count of times with it. Rows start
  // at 0, so only a negative row nulls the row and block.
  if (p.time > 0) append_number(out, p.time);
  else out += "null";
  out += ", \"times\": ";
  if (p.time > 0) append_number(out, p.times);
  else out += "null";
  out += ", \"row\": ";
  if (p.row >= 0) append_number(out, p.row);
  else out += "null";
  out += ", \"block\": ";
  if (p.row >= 0) append_number(out, p.block);
  else out += "null";
  out += '}';
}

std::string directory_of(const std::string& path) {
  // "a/b.json" gives "a", "/b.json" gives "/" and a bare "b.json" gives ".".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      const std::size_t n = utf8_length(text);
      if (n == 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\udc%02x", c);
        out += buf;
      } else {
        out.append(text.substr(0, n));
        text.remove_prefix(n);
        // The whole sequence is already consumed; falling through would drop one more byte.
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    text.remove_prefix(1);
  }
  out += '"';
}

void RunReport::input(std::string_view path) {
  std::string name(path);
  for (const Input& i : inputs_)
    if (i.path == name) return;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return;
  inputs_.push_back({std::move(name), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                     static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)});
}

void RunReport::reserve(int n) {
  if (n <= 0) return;
  // Grown by half at least, so that many pairs do not copy the records over and over.
  const std::size_t need = records_.size() + static_cast<std::size_t>(n);
  // With 288 records filling a capacity of 288, a request for one more reserves 432, not 289.
  if (need > records_.capacity()) records_.reserve(std::max(need, records_.capacity() + records_.capacity() / 2));
}

void RunReport::pair(std::string_view nh, std::string_view sh) {
  names_.emplace_back(nh);
  names_.emplace_back(sh);
}

void RunReport::record(int index, const TimeRecord& r) {
  // With four names noted the pair number is 1, which json() maps to names 2 and 3. Before any
  // pair() call it is -1.
  records_.push_back({index, r.ftime, r.nh, r.sh, r.nh_line, r.sh_line, static_cast<int>(names_.size() / 2) - 1});
}

std::string RunReport::json(const InputDamage* damage, const RunEndFacts& end) const {
  std::string out;
  out.reserve(4096 + records_.size() * 256);
  out += "{\n  \"version\": 1,\n  \"converter_version\": ";
  append_json_string(out, VEKO_VERSION);
  out += ",\n  \"command_line\": [";
  for (std::size_t k = 0; k < command_.size(); ++k) {
    if (k) out += ", ";
    append_json_string(out, command_[k]);
  }
  out += "],\n  \"inputs\": [";
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    const Input& i = inputs_[k];
    out += k ? ",\n    {\"path\": " : "\n    {\"path\": ";
    append_json_string(out, i.path);
    out += ", \"size\": ";
    append_number(out, i.size);
    out += ", \"mtime\": ";
    append_number(out, i.mtime_ns);
    out += ", \"inode\": ";
    append_unsigned(out, i.inode);
    out += ", \"device\": ";
    append_unsigned(out, i.device);
    out += '}';
  }
  out += inputs_.empty() ? "],\n" : "\n  ],\n";
  out += "  \"records\": [";
  static const std::string none;
  for (std::size_t k = 0; k < records_.size(); ++k) {
    const Record& r = records_[k];
    // A pair number of -1 becomes a huge index here, so both range tests below fail and the file
    // names come out empty.
    const auto at = static_cast<std::size_t>(r.pair) * 2;
    out += k ? ",\n    {\"index\": " : "\n    {\"index\": ";
    append_number(out, r.index);
    out += ", \"ftime\": ";
    append_double(out, r.ftime);
    out += ", \"nh\": ";
    append_side(out, r.nh, at < names_.size() ? names_[at] : none, r.nh_line);
    out += ", \"sh\": ";
    append_side(out, r.sh, at + 1 < names_.size() ? names_[at + 1] : none, r.sh_line);
    out += '}';
  }
  out += records_.empty() ? "],\n" : "\n  ],\n";
  out += "  \"damage\": {";
  for (std::size_t k = 0; k < damage_keys.size(); ++k) {
    // Without damage data every count is 0, and the test of n below then keeps the null pointer
    // from being followed.
    const long n = damage ? damage->count[k] : 0;
    out += k ? ",\n    \"" : "\n    \"";
    out += damage_keys[k];
    out += "\": {\"count\": ";
    append_number(out, n);
    out += ", \"first\": ";
    if (n > 0) append_place(out, damage->first[k]);
    else out += "null";
    out += '}';
  }
  out += "\n  },\n  \"end\": {\"status\": ";
  append_number(out, end.status);
  out += ", \"kind\": ";
  append_json_string(out, end.kind);
  out += ", \"file\": ";
  if (end.file.empty()) out += "null";
  else append_json_string(out, end.file);
  out += ", \"line\": ";
  if (end.line > 0) append_number(out, end.line);
  else out += "null";
  out += ", \"unit\": ";
  if (end.unit != 0) append_number(out, end.unit);
  else out += "null";
  out += ", \"message\": ";
  if (end.message.empty()) out += "null";
  else append_json_string(out, end.message);
  out += "}\n}\n";
  return out;
}

bool can_write_beside(const std::string& path, std::string& error) {
  const std::string dir = directory_of(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  // write_whole() creates and renames an entry in the directory, so the directory's permissions
  // matter here, not those of a file already at the path.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  // A path that does not exist yet passes; a directory there would make the final rename fail.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": " + std::strerror(EISDIR);
    return false;
  }
  return true;
}

bool write_whole(const std::string& path, std::string_view text, std::string& error) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file shares the target's directory so that the rename stays within one file
  // system: "out/r.json" gives "out/.r.json.XXXXXX", whose X's mkstemp replaces in place.
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  int e = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in to keep the failure from passing as
      // success.
      e = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The report reads like any file the user makes: not the private mode of mkstemp.
  if (e == 0) {
    // The mask can be read only by setting it, hence the second call to restore it. A mask of 022
    // gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) e = errno;
  }
  // The data is flushed before the rename, so the name does not pass to a file whose contents have
  // yet to reach the disk.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  // The descriptor is closed even after a failure, and the first error is the one kept.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    error = "cannot write " + path + ": " + std::strerror(e);
    return false;
  }
  return true;
}

}  // namespace pipeline
