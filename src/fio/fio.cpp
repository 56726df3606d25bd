// Statements of the format engine: formatted and list-directed reads and
// writes, internal writes, opens, stops and the failure report.
#include "fio/fio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fio/fio_common_shape.hpp"
#include "fio/fio_fields.hpp"
#include "fio/fio_format.hpp"
#include "fio/fio_units.hpp"

namespace fio {

using detail::Format;
using detail::Node;
using detail::Op;

namespace {

constexpr std::string_view report_tag = "veko2quorl";
constexpr std::string_view stop_notice = "veko2quorl: run stopped";
constexpr int internal_unit = -1;

}  // namespace

std::string_view error_text(int number) {
  for (const auto& e : err::table)
    if (e.number == number) return e.text;
  return err::unknown_text;
}

void overflow_abort(std::size_t capacity) {
  std::fprintf(stderr, "veko2quorl: internal error: more items than an item list's capacity of %zu\n", capacity);
  std::abort();
}

std::string_view trimmed(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

[[noreturn]] void stop() {
  std::string text(stop_notice);
  text.push_back('\n');
  throw RunEnd{exit_stop, std::move(text), true};
}

[[noreturn]] void stop(std::string_view code) {
  std::string text(code);
  text.push_back('\n');
  throw RunEnd{exit_stop, std::move(text)};
}

namespace {

std::string_view base_name(const char* path) {
  std::string_view p(path);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The three-line report of a failed statement; line 2 is empty for an internal write.
[[noreturn]] void fail_run(int number, std::string_view kind, int unit, const std::string& line2,
                           const std::source_location& where, std::string_view file = {}, long line = 0,
                           std::string_view detail = {}, std::string_view hint = {}) {
  std::string t;
  t += report_tag;
  t += "-F-";
  t += std::to_string(number);
  t += '/';
  t += kind;
  if (unit == internal_unit) {
    t += "/internal file";
  } else {
    t += "/unit=";
    t += std::to_string(unit);
  }
  t += '/';
  t += error_text(number);
  if (!detail.empty()) {
    t += ": ";
    t += detail;
  }
  t += ".\n";
  if (!line2.empty()) {
    t += line2;
    t += '\n';
  }
  t += " In source file ";
  t += base_name(where.file_name());
  t += ",";
  t += " at line number ";
  t += std::to_string(where.line());
  t += '\n';
  if (!hint.empty()) {
    t += hint;
    t += '\n';
  }
  throw RunEnd{exit_io_failure, std::move(t), false, unit, number, std::string(file), line};
}

std::string unit_line(const std::string& name, long record) {
  std::string s = " File name = ";
  s += name;
  s += "    formatted, ";
  s += "sequential access  ";
  s += " record = ";
  s += std::to_string(record);
  return s;
}

// A failed read: with a status variable it is set (-1 at the end of the file)
// and the statement returns; without one the run ends with the report.
void read_failed(int number, int* iostat, std::string_view kind, int unit, const detail::InputUnit* u,
                 const std::source_location& where) {
  if (iostat) {
    *iostat = (number == err::past_end_of_file || number == err::after_end_of_file) ? -1 : number;
    return;
  }
  if (!u) fail_run(number, kind, unit, "", where);
  const long record = u->records() + (u->at_eof ? 1 : 0);
  fail_run(number, kind, unit, unit_line(u->name(), record), where, u->name(), record);
}

// A compressed stream that cannot be read on ends the run, whether the
// statement has a status variable or not: what follows in the file is lost.
[[noreturn]] void stream_failed(const detail::StreamFailure& f, std::string_view kind, int unit,
                                const detail::InputUnit& u, const std::source_location& where) {
  fail_run(f.number, kind, unit, unit_line(u.name(), u.records()), where, u.name(), u.records(), f.reason, f.hint);
}

// Walks a compiled format: hands back data descriptors one at a time and
// passes the others (X, texts, '/', group ends, reversion) to the statement.
// Hooks: skip(n), text(sv), next_record() -> error number or 0.
class Walker {
 public:
  explicit Walker(const Format& f) : f_(f) {}

  // The next data descriptor for an item, or nullptr with error() set.
  template <class Hooks>
  const Node* next(Hooks& h) {
    bool reverted = false;
    for (;;) {
      const Node& n = f_.nodes[static_cast<std::size_t>(pc_)];
      switch (n.op) {
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::A:
          if (rep_left_ == 0) rep_left_ = n.repeat;
          if (--rep_left_ == 0) ++pc_;
          return &n;
        case Op::End:
          if (reverted) {
            error_ = err::infinite_format_scan;
            return nullptr;
          }
          reverted = true;
          if ((error_ = h.next_record())) return nullptr;
          pc_ = f_.reversion;
          depth_ = 0;
          break;
        default:
          if (!other(n, h)) return nullptr;
      }
    }
  }

  // After the last item: passes texts, X and '/' up to the next data
  // descriptor or the end of the format. False with error() set on failure.
  template <class Hooks>
  bool finish(Hooks& h) {
    for (;;) {
      const Node& n = f_.nodes[static_cast<std::size_t>(pc_)];
      if (n.is_data() || n.op == Op::End) return true;
      if (!other(n, h)) return false;
    }
  }

  // After next() handed out a data descriptor: takes up to `want` further
  // repeats of that same descriptor at once and returns how many it took.
  std::size_t take_more(std::size_t want) {
    auto k = static_cast<std::size_t>(rep_left_) < want ? static_cast<std::size_t>(rep_left_) : want;
    rep_left_ -= static_cast<std::int32_t>(k);
    if (k > 0 && rep_left_ == 0) ++pc_;
    return k;
  }

  int error() const { return error_; }

 private:
  template <class Hooks>
  bool other(const Node& n, Hooks& h) {
    switch (n.op) {
      case Op::X:
        h.skip(n.w);
        break;
      case Op::Text:
        if ((error_ = h.text(f_.text(n)))) return false;
        break;
      case Op::Slash:
        for (int r = 0; r < n.repeat; ++r)
          if ((error_ = h.next_record())) return false;
        break;
      case Op::Group:
        stack_[depth_++] = {pc_, n.repeat};
        break;
      case Op::GroupEnd: {
        auto& top = stack_[depth_ - 1];
        if (--top.left > 0) {
          pc_ = top.group + 1;
          return true;
        }
        --depth_;
        break;
      }
      default:
        break;
    }
    ++pc_;
    return true;
  }

  struct Level {
    std::int32_t group;
    std::int32_t left;
  };
  const Format& f_;
  std::int32_t pc_ = 0;
  std::int32_t rep_left_ = 0;
  int depth_ = 0;
  int error_ = 0;
  Level stack_[detail::max_group_depth];
};

bool kind_matches(Op op, Kind k) {
  switch (op) {
    case Op::I: return k == Kind::integer;
    case Op::F:
    case Op::E: return k == Kind::real;
    case Op::A: return k == Kind::character;
    default: return false;
  }
}

// Assigns a field of characters to a character variable of length len.
void assign_chars(char* var, std::size_t len, std::string_view field) {
  if (field.size() >= len) {
    std::memcpy(var, field.data() + (field.size() - len), len);
  } else {
    std::memcpy(var, field.data(), field.size());
    std::memset(var + field.size(), ' ', len - field.size());
  }
}

// Assigns a list-directed value: cut to the variable or blank-filled on the right.
void assign_chars_left(char* var, std::size_t len, std::string_view value) {
  std::size_t n = std::min(len, value.size());
  std::memcpy(var, value.data(), n);
  std::memset(var + n, ' ', len - n);
}

// The record being written: text placed at increasing columns.
struct OutRecord {
  std::string text;
  std::size_t col = 0;
  std::size_t limit = std::string::npos;  // internal write: the buffer length

  void reset() {
    text.clear();
    col = 0;
  }
  // Brings the text up to the current column so that the next piece lands there.
  int start_piece(std::size_t len) {
    if (col + len > limit) return err::past_end_of_record;
    if (text.size() < col) text.resize(col, ' ');
    return 0;
  }
  void end_piece() { col = text.size(); }
};

}  // namespace

// ---------------------------------------------------------------- Io

struct Io::Impl {
  explicit Impl(bool capture) : out(capture) {}

  detail::InputUnit* input(int unit) {
    if (units_of) return units_of->input(unit);
    auto it = inputs.find(unit);
    return it == inputs.end() ? nullptr : &it->second;
  }
  const detail::InputUnit* input(int unit) const {
    if (units_of) return static_cast<const Impl*>(units_of)->input(unit);
    auto it = inputs.find(unit);
    return it == inputs.end() ? nullptr : &it->second;
  }

  Impl* units_of = nullptr;  // the Io whose units this one reads (another thread's)
  bool decompress_ahead = true;
  std::map<int, detail::InputUnit> inputs;
  detail::OutputUnit out;
  detail::FormatCache formats;
  OutRecord rec;           // the line being written to unit 6
  OutRecord internal_rec;  // the record of an internal write
  // Scratch space reused from statement to statement.
  std::string padded;           // a character field read past the end of its record
  std::string piece;            // an item of a list-directed write
  detail::FixedScratch fixed;   // Fw.d output
  void (*interrupt_check)() = nullptr;
  ListInfo list_info;
};

Io::Io() : impl_(std::make_unique<Impl>(false)) { impl_->inputs[unit_stdin].attach_stdin(); }

Io::Io(std::string stdin_text) : impl_(std::make_unique<Impl>(true)) {
  impl_->inputs[unit_stdin].attach_text(std::move(stdin_text), "stdin");
}

Io::Io(SharingUnits, Io& units_of) : impl_(std::make_unique<Impl>(true)) {
  impl_->units_of = units_of.impl_.get();
}

Io::~Io() = default;

void Io::flush() { impl_->out.flush(); }

void Io::take_output(Io& from) {
  impl_->out.lines(from.impl_->out.text());
  from.impl_->out.clear();
}

void Io::set_decompress_ahead(bool on) { impl_->decompress_ahead = on; }

void Io::set_interrupt_check(void (*check)()) {
  impl_->interrupt_check = check;
  for (auto& [unit, conn] : impl_->inputs) conn.set_interrupt_check(check);
}

const std::string& Io::stdout_text() const { return impl_->out.text(); }
void Io::clear_stdout_text() { impl_->out.clear(); }

int Io::stdout_error() const { return impl_->out.error(); }

std::string_view Io::unit_name(int unit) const {
  const detail::InputUnit* u = impl_->input(unit);
  return u ? std::string_view(u->name()) : std::string_view();
}

long Io::unit_records(int unit) const {
  const detail::InputUnit* u = impl_->input(unit);
  return u ? u->records() : 0;
}

long long Io::unit_offset(int unit) const {
  detail::InputUnit* u = impl_->input(unit);  // finding the end of the current record may read on
  return u ? u->offset() : 0;
}

bool Io::seek(int unit, long long offset, long records) {
  detail::InputUnit* u = impl_->input(unit);
  return u && u->seek(offset, records);
}

Io::ListInfo Io::last_list_read() const { return impl_->list_info; }

void Io::open(int unit, std::string_view name, std::source_location where) {
  auto fail = [&](int number) {
    const std::size_t first = name.find_first_not_of(' ');
    const std::string_view file = first == std::string_view::npos ? std::string_view() : trimmed(name.substr(first));
    fail_run(number, "OPEN", unit, " File name = " + std::string(name), where, file);
  };
  std::size_t b = name.find_first_not_of(' ');
  if (b == std::string_view::npos) fail(err::invalid_file_name);
  std::string path(name.substr(b, name.find_last_not_of(' ') - b + 1));

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(errno == ENOENT || errno == ENOTDIR ? err::file_not_found : err::cannot_open);
  if (S_ISDIR(st.st_mode)) fail(err::cannot_open);
  for (auto& [u, conn] : impl_->inputs) {
    if (!conn.same_file(st.st_dev, st.st_ino)) continue;
    if (u == unit) return;  // the very file this unit holds: keep its position
    fail(err::already_connected);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(err::cannot_open);
  detail::InputUnit& conn = impl_->inputs[unit];
  conn.attach(fd, path, st.st_dev, st.st_ino, impl_->decompress_ahead);
  conn.set_interrupt_check(impl_->interrupt_check);
}

// ---------------------------------------------------------------- formatted read

namespace {

// The hooks of a formatted read over the unit's record cursor. Fields of the
// common 12-column shape are converted straight from the buffer ahead of the
// cursor, which then moves past them; the first field of another kind finds
// the record's end, and from there fields are cut from the record.
struct ReadHooks {
  detail::InputUnit& unit;
  std::string& padded;  // a character field that runs past the record
  std::string_view rest;  // the record from column `base` on, once found
  std::size_t base = 0;   // the column of the unit's cursor
  std::size_t col = 0;
  bool found = false;
  bool has_comma = false;  // looked up once per record, not per field

  void skip(int n) { col += static_cast<std::size_t>(n); }
  int text(std::string_view t) {
    col += t.size();
    return 0;
  }
  int next_record() {
    if (int e = unit.next_record()) return e;
    base = col = 0;
    found = false;
    return 0;
  }

  // The record from the current column on; columns past its end read as nothing.
  std::string_view from_col() {
    if (!found) {
      rest = unit.record();
      has_comma = std::memchr(rest.data(), ',', rest.size()) != nullptr;
      found = true;
    }
    const std::size_t at = col - base;
    return at < rest.size() ? rest.substr(at) : std::string_view();
  }

  // The next numeric field of width w; a comma inside the record ends it early.
  std::string_view numeric_field(int w) {
    const auto width = static_cast<std::size_t>(w);
    const std::string_view r = from_col();
    if (r.empty()) {
      col += width;
      return {};
    }
    const std::size_t avail = std::min(width, r.size());
    if (const void* comma = has_comma ? std::memchr(r.data(), ',', avail) : nullptr) {
      auto n = static_cast<std::size_t>(static_cast<const char*>(comma) - r.data());
      col += n + 1;
      return r.substr(0, n);
    }
    col += width;
    return r.substr(0, avail);
  }

  // The next w columns; columns beyond the record are blanks.
  void char_field(std::size_t w, char* var, std::size_t len) {
    const std::string_view inside = from_col().substr(0, w);
    col += w;
    if (inside.size() == w) {
      assign_chars(var, len, inside);
      return;
    }
    // Part of the field lies past the record: pad it with blanks first.
    padded.assign(inside);
    padded.resize(w, ' ');
    assign_chars(var, len, padded);
  }

  // Fields of the common 12-column shape at the current column, into out[0..n):
  // returns how many it converted. Before the record's end is known they are
  // read ahead of the cursor, which moves past them; when they are the last
  // fields of the statement's record and a line feed follows, the record's
  // end is known without a search.
  std::size_t common_shape_run(double* out, std::size_t n) {
    if (!found && col == base) {
      const std::string_view ahead = unit.peek(12 * n + 1);
      const std::size_t j = detail::convert_e12_run(ahead.data(), ahead.size(), std::min(n, ahead.size() / 12), out);
      const bool ended = j == n && ahead.size() > 12 * n && ahead[12 * n] == '\n';
      unit.commit(12 * j, ended);
      base = col += 12 * j;
      if (ended) {
        rest = {};
        has_comma = false;
        found = true;
      }
      return j;
    }
    const std::string_view r = from_col();
    const std::size_t j = detail::convert_e12_run(r.data(), r.size(), std::min(n, r.size() / 12), out);
    col += 12 * j;
    return j;
  }
};

// Converts the fields of elements k .. k + run - 1 of `item`, all under the same
// descriptor.
int transfer_in(ReadHooks& h, const Node& n, const In& item, std::size_t k, std::size_t run) {
  if (!kind_matches(n.op, item.kind)) return err::type_mismatch;
  switch (n.op) {
    case Op::I: {
      int* out = static_cast<int*>(item.ptr) + k;
      for (std::size_t j = 0; j < run; ++j) {
        std::int32_t v;
        if (int e = detail::parse_int_field(h.numeric_field(n.w), v)) return e;
        out[j] = v;
      }
      return 0;
    }
    case Op::F:
    case Op::E: {
      double* out = static_cast<double*>(item.ptr) + k;
      std::size_t j = n.w == 12 ? h.common_shape_run(out, run) : 0;
      for (; j < run; ++j) {
        double v;
        if (int e = detail::parse_real_field(h.numeric_field(n.w), n.d, v)) return e;
        out[j] = v;
      }
      return 0;
    }
    default: {
      std::size_t w = n.w > 0 ? static_cast<std::size_t>(n.w) : item.len;
      char* out = static_cast<char*>(item.ptr) + k * item.len;
      for (std::size_t j = 0; j < run; ++j) h.char_field(w, out + j * item.len, item.len);
      return 0;
    }
  }
}

}  // namespace

void Io::read(int unit, std::string_view format, std::initializer_list<In> items, int* iostat,
              std::source_location where) {
  read(unit, format, std::span<const In>(items.begin(), items.size()), iostat, where);
}

void Io::read(int unit, std::string_view format, std::span<const In> items, int* iostat,
              std::source_location where) {
  if (iostat) *iostat = 0;
  detail::InputUnit* u = impl_->input(unit);
  auto failed = [&](int number) { read_failed(number, iostat, "formatted read", unit, u, where); };
  if (!u || !u->connected()) return failed(err::unit_not_connected);
  int e = 0;
  const Format* f = impl_->formats.get(format, e);
  if (!f) return failed(e);

  ReadHooks h{*u, impl_->padded, {}};
  try {
    if ((e = h.next_record())) return failed(e);
    Walker walk(*f);
    for (const In& item : items) {
      for (std::size_t k = 0; k < item.count;) {
        const Node* n = walk.next(h);
        if (!n) return failed(walk.error());
        // The descriptor's remaining repeats take the following elements too.
        std::size_t run = 1 + walk.take_more(item.count - k - 1);
        if ((e = transfer_in(h, *n, item, k, run))) return failed(e);
        k += run;
      }
    }
    if (!walk.finish(h)) return failed(walk.error());
  } catch (const detail::StreamFailure& sf) {
    stream_failed(sf, "formatted read", unit, *u, where);
  }
}

// ---------------------------------------------------------------- formatted write

namespace {

struct WriteHooks {
  OutRecord& rec;
  detail::OutputUnit* out;  // null for an internal write
  detail::FixedScratch& fixed;

  void skip(int n) { rec.col += static_cast<std::size_t>(n); }
  int text(std::string_view t) {
    if (int e = rec.start_piece(t.size())) return e;
    rec.text.append(t);
    rec.end_piece();
    return 0;
  }
  int next_record() {
    if (!out) return err::after_last_internal_record;
    out->line(rec.text);
    rec.reset();
    return 0;
  }
};

int transfer_out(OutRecord& rec, detail::FixedScratch& fixed, const Node& n, const Out& item, std::size_t k) {
  if (!kind_matches(n.op, item.kind)) return err::type_mismatch;
  std::size_t len;
  if (n.op == Op::A) {
    len = n.w > 0 ? static_cast<std::size_t>(n.w) : item.len;
  } else {
    len = static_cast<std::size_t>(n.w);
  }
  if (int e = rec.start_piece(len)) return e;
  std::string& t = rec.text;
  switch (n.op) {
    case Op::I: detail::put_int(t, n.w, static_cast<const int*>(item.ptr)[k]); break;
    case Op::F: detail::put_fixed(t, n.w, n.d, static_cast<const double*>(item.ptr)[k], fixed); break;
    case Op::E: detail::put_exp(t, n.w, n.d, static_cast<const double*>(item.ptr)[k]); break;
    default: {
      std::string_view var(static_cast<const char*>(item.ptr) + k * item.len, item.len);
      if (len > var.size()) {
        t.append(len - var.size(), ' ');
        t.append(var);
      } else {
        t.append(var.substr(0, len));
      }
    }
  }
  rec.end_piece();
  return 0;
}

// Runs a whole write statement into `rec`; the last record is left in it.
int write_statement(const Format& f, std::span<const Out> items, WriteHooks& h) {
  Walker walk(f);
  for (const Out& item : items) {
    for (std::size_t k = 0; k < item.count; ++k) {
      const Node* n = walk.next(h);
      if (!n) return walk.error();
      if (int e = transfer_out(h.rec, h.fixed, *n, item, k)) return e;
    }
  }
  if (!walk.finish(h)) return walk.error();
  return 0;
}

}  // namespace

void Io::write(int unit, std::string_view format, std::initializer_list<Out> items, std::source_location where) {
  write(unit, format, std::span<const Out>(items.begin(), items.size()), where);
}

void Io::write(int unit, std::string_view format, std::span<const Out> items, std::source_location where) {
  if (unit != unit_stdout) fail_run(err::unit_not_connected, "formatted write", unit, "", where);
  int e = 0;
  const Format* f = impl_->formats.get(format, e);
  OutRecord& rec = impl_->rec;
  rec.reset();
  rec.limit = std::string::npos;
  WriteHooks h{rec, &impl_->out, impl_->fixed};
  if (f) e = write_statement(*f, items, h);
  if (e) {
    rec.reset();
    fail_run(e, "formatted write", unit, unit_line("stdout", 0), where);
  }
  impl_->out.line(rec.text);
  rec.reset();
}

void Io::internal_write(std::span<char> buf, std::string_view format, std::initializer_list<Out> items,
                        std::source_location where) {
  internal_write(buf, format, std::span<const Out>(items.begin(), items.size()), where);
}

void Io::internal_write(std::span<char> buf, std::string_view format, std::span<const Out> items,
                        std::source_location where) {
  int e = 0;
  const Format* f = impl_->formats.get(format, e);
  OutRecord& rec = impl_->internal_rec;
  rec.reset();
  rec.limit = buf.size();
  WriteHooks h{rec, nullptr, impl_->fixed};
  if (f) e = write_statement(*f, items, h);
  if (e) fail_run(e, "formatted write", internal_unit, "", where);
  std::memset(buf.data(), ' ', buf.size());
  std::memcpy(buf.data(), rec.text.data(), rec.text.size());
}

// ---------------------------------------------------------------- list-directed write

void Io::list_write(int unit, std::initializer_list<Out> items, std::source_location where) {
  if (unit != unit_stdout) fail_run(err::unit_not_connected, "list-directed write", unit, "", where);
  std::string& line = impl_->rec.text;
  line.assign(1, ' ');
  bool holds_item = false;
  bool last_was_char = false;
  std::string& piece = impl_->piece;
  auto add = [&](std::string_view p) {
    if (holds_item && line.size() + p.size() >= 80) {
      impl_->out.line(line);
      line.assign(1, ' ');
      holds_item = false;
      if (p == " ") return;  // the new line's own blank separates
    }
    line.append(p);
  };
  for (const Out& item : items) {
    for (std::size_t k = 0; k < item.count; ++k) {
      bool is_char = item.kind == Kind::character;
      if (holds_item && !(is_char && last_was_char)) add(" ");
      piece.clear();
      switch (item.kind) {
        case Kind::integer: detail::put_list_int(piece, static_cast<const int*>(item.ptr)[k]); break;
        case Kind::real: detail::put_list_real(piece, static_cast<const double*>(item.ptr)[k], impl_->fixed); break;
        case Kind::character:
          piece.assign(static_cast<const char*>(item.ptr) + k * item.len, item.len);
          break;
      }
      add(piece);
      holds_item = true;
      last_was_char = is_char;
    }
  }
  impl_->out.line(line);
  line.clear();
}

// ---------------------------------------------------------------- list-directed read

namespace {

// Scans values of a list-directed statement across records.
class ListScanner {
 public:
  ListScanner(detail::InputUnit& u, Io::ListInfo& info) : u_(u), info_(info) {
    info_.cr_end = info_.cut = false;
    info_.ignored.clear();
  }

  int start() { return next_record(); }

  // What the rest of the last record holds once the statement has all its
  // values: nothing for blanks, a separating comma, or a slash that ends it.
  std::string_view rest() const {
    std::size_t p = rec_.find_first_not_of(" \t\r", pos_);
    if (p != std::string_view::npos && rec_[p] == ',' && after_value_) p = rec_.find_first_not_of(" \t\r", p + 1);
    if (p == std::string_view::npos || rec_[p] == '/') return {};
    const std::size_t end = rec_.find_last_not_of(" \t\r");
    return rec_.substr(p, end + 1 - p);
  }

  enum class Tok { value, null, slash };

  // The next value: null (keep the item), a value (text, quoted or not), or a
  // slash (end of statement). Repeat counts are handled here.
  int next(Tok& tok, std::string_view& text, bool& quoted) {
    if (repeat_left_ > 0) {
      --repeat_left_;
      tok = rep_tok_;
      text = rep_text_;
      quoted = rep_quoted_;
      return 0;
    }
    for (;;) {
      while (pos_ < rec_.size() && (rec_[pos_] == ' ' || rec_[pos_] == '\t')) ++pos_;
      if (pos_ >= rec_.size()) {
        if (int e = next_record()) return e;
        continue;
      }
      char c = rec_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_value_) {
          after_value_ = false;
          continue;
        }
        tok = Tok::null;
        return 0;
      }
      if (c == '/') {
        // Text after the slash: most likely an unquoted path, cut to nothing.
        if (rec_.find_first_not_of(" \t", pos_ + 1) != std::string_view::npos) info_.cut = true;
        tok = Tok::slash;
        return 0;
      }
      break;
    }
    after_value_ = true;
    // A repeat count: digits directly followed by '*'.
    std::size_t p = pos_;
    while (p < rec_.size() && rec_[p] >= '0' && rec_[p] <= '9') ++p;
    long r = 1;
    if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
      r = std::strtol(std::string(rec_.substr(pos_, p - pos_)).c_str(), nullptr, 10);
      pos_ = p + 1;
      if (r < 1) return err::lexical_error;
      if (pos_ >= rec_.size() || rec_[pos_] == ' ' || rec_[pos_] == '\t' || rec_[pos_] == ',' ||
          rec_[pos_] == '/') {
        tok = Tok::null;  // r* alone stands for r null values
        rep_tok_ = Tok::null;
        repeat_left_ = r - 1;
        return 0;
      }
    }
    int e = value(text, quoted);
    if (e) return e;
    tok = Tok::value;
    if (r > 1) {
      value_copy_.assign(text);
      rep_text_ = value_copy_;
      rep_tok_ = Tok::value;
      rep_quoted_ = quoted;
      repeat_left_ = r - 1;
      text = rep_text_;
    }
    return 0;
  }

 private:
  int next_record() {
    if (int e = u_.next_record()) return e;
    rec_ = u_.record();
    pos_ = 0;
    if (!rec_.empty() && rec_.back() == '\r') info_.cr_end = true;
    return 0;
  }

  int value(std::string_view& text, bool& quoted) {
    char q = rec_[pos_];
    if (q == '\'' || q == '"') {
      quoted = true;
      quoted_.clear();
      ++pos_;
      for (;;) {
        if (pos_ >= rec_.size()) {  // the value goes on in the next record
          if (int e = next_record()) return e;
          continue;
        }
        char c = rec_[pos_++];
        if (c == q) {
          if (pos_ < rec_.size() && rec_[pos_] == q) {
            quoted_.push_back(q);
            ++pos_;
            continue;
          }
          break;
        }
        quoted_.push_back(c);
      }
      text = quoted_;
      return 0;
    }
    quoted = false;
    std::size_t b = pos_;
    while (pos_ < rec_.size()) {
      char c = rec_[pos_];
      if (c == ' ' || c == '\t' || c == ',' || c == '/') break;
      ++pos_;
    }
    text = rec_.substr(b, pos_ - b);
    // A value cut short: more than blanks follows the separator on this record.
    if (pos_ < rec_.size() && rec_.find_first_not_of(" \t", pos_ + 1) != std::string_view::npos) info_.cut = true;
    return 0;
  }

  detail::InputUnit& u_;
  Io::ListInfo& info_;
  std::string_view rec_;
  std::size_t pos_ = 0;
  bool after_value_ = false;
  long repeat_left_ = 0;
  Tok rep_tok_ = Tok::null;
  std::string_view rep_text_;
  bool rep_quoted_ = false;
  std::string value_copy_;
  std::string quoted_;
};

bool starts_like_number(std::string_view t) {
  if (t.empty()) return false;
  char c = t[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int assign_list_value(const In& item, std::size_t k, std::string_view text, bool quoted) {
  switch (item.kind) {
    case Kind::character:
      assign_chars_left(static_cast<char*>(item.ptr) + k * item.len, item.len, text);
      return 0;
    case Kind::integer: {
      if (quoted) return err::conversion;
      if (!starts_like_number(text)) return err::lexical_error;
      std::int32_t v;
      if (detail::parse_int_field(text, v) == 0) {
        static_cast<int*>(item.ptr)[k] = v;
        return 0;
      }
      double d;
      if (detail::parse_real_field(text, 0, d) || !(d > -2147483649.0 && d < 2147483648.0)) return err::conversion;
      static_cast<int*>(item.ptr)[k] = static_cast<int>(d);
      return 0;
    }
    case Kind::real: {
      if (quoted) return err::conversion;
      if (!starts_like_number(text)) return err::lexical_error;
      double d;
      if (detail::parse_real_field(text, 0, d)) return err::conversion;
      static_cast<double*>(item.ptr)[k] = d;
      return 0;
    }
  }
  return 0;
}

}  // namespace

void Io::list_read(int unit, std::initializer_list<In> items, int* iostat, std::source_location where) {
  if (iostat) *iostat = 0;
  detail::InputUnit* u = impl_->input(unit);
  auto failed = [&](int number) { read_failed(number, iostat, "list-directed read", unit, u, where); };
  if (!u || !u->connected()) return failed(err::unit_not_connected);
  ListScanner scan(*u, impl_->list_info);
  try {
    if (int e = scan.start()) return failed(e);
    for (const In& item : items) {
      for (std::size_t k = 0; k < item.count; ++k) {
        ListScanner::Tok tok;
        std::string_view text;
        bool quoted = false;
        if (int e = scan.next(tok, text, quoted)) return failed(e);
        if (tok == ListScanner::Tok::slash) return;
        if (tok == ListScanner::Tok::null) continue;
        if (int e = assign_list_value(item, k, text, quoted)) return failed(e);
      }
    }
  } catch (const detail::StreamFailure& sf) {
    stream_failed(sf, "list-directed read", unit, *u, where);
  }
  impl_->list_info.ignored.assign(scan.rest());
}

}  // namespace fio
