#include "fio/fio_format.hpp"

#include <algorithm>

#include "fio/fio.hpp"

namespace fio::detail {
namespace {

// Counts and widths beyond this are rejected: no format of the program comes
// near it, and it keeps a hostile format from asking for gigabytes of output.
constexpr std::int32_t max_number = 32767;

constexpr int syntax_error = err::format_syntax;

class Parser {
 public:
  Parser(std::string_view s, Format& f) : s_(s), f_(f) {}

  int run() {
    f_.nodes.clear();
    f_.texts.clear();
    skip_between();
    if (!eat('(')) return syntax_error;
    std::int32_t last_top_group = -1;
    if (int e = list(0, last_top_group)) return e;
    Node end{Op::End};
    f_.nodes.push_back(end);
    f_.reversion = last_top_group >= 0 ? last_top_group : 0;
    return 0;
  }

 private:
  // Blanks, tabs and carriage returns between descriptors carry no meaning.
  void skip_between() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }
  // Inside a descriptor and its numbers only blanks are ignored.
  void skip_blanks() {
    while (p_ < s_.size() && s_[p_] == ' ') ++p_;
  }
  bool eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Reads an unsigned number with embedded blanks; -1 when none, -2 when too large.
  std::int32_t number() {
    skip_blanks();
    if (!digit(peek())) return -1;
    std::int32_t v = 0;
    while (p_ < s_.size() && (digit(s_[p_]) || s_[p_] == ' ')) {
      if (s_[p_] != ' ') {
        v = v * 10 + (s_[p_] - '0');
        if (v > max_number) return -2;
      }
      ++p_;
    }
    return v;
  }

  // Parses items up to and including the closing parenthesis of the current list.
  int list(int depth, std::int32_t& last_top_group) {
    bool expect_item = true;  // right after '(' or ','
    bool after_comma = false;
    for (;;) {
      skip_between();
      if (p_ >= s_.size()) return syntax_error;
      char c = s_[p_];
      if (c == ')') {
        if (after_comma) return syntax_error;
        ++p_;
        return 0;
      }
      if (c == ',') {
        if (expect_item) return syntax_error;
        ++p_;
        expect_item = after_comma = true;
        continue;
      }
      if (int e = item(depth, last_top_group)) return e;
      expect_item = after_comma = false;
    }
  }

  int item(int depth, std::int32_t& last_top_group) {
    std::int32_t rep = number();
    if (rep == -2 || rep == 0) return syntax_error;
    bool has_rep = rep > 0;
    if (!has_rep) rep = 1;
    skip_blanks();
    char c = upper(peek());
    if (c == '(') {
      if (depth + 1 >= max_group_depth) return syntax_error;
      ++p_;
      auto at = static_cast<std::int32_t>(f_.nodes.size());
      Node g{Op::Group};
      g.repeat = rep;
      f_.nodes.push_back(g);
      std::int32_t unused = -1;
      if (int e = list(depth + 1, unused)) return e;
      f_.nodes.push_back(Node{Op::GroupEnd});
      // A group that holds only groups (or nothing) converts, moves and writes
      // nothing however often it repeats: walking it once is the same, and
      // nested repeat counts cannot make a statement spin.
      const auto body = f_.nodes.begin() + at + 1;
      if (std::all_of(body, f_.nodes.end(), [](const Node& n) { return n.op == Op::Group || n.op == Op::GroupEnd; }))
        f_.nodes[static_cast<std::size_t>(at)].repeat = 1;
      if (depth == 0) last_top_group = at;
      return 0;
    }
    if (c == '\'' || c == '"') {
      if (has_rep) return syntax_error;
      return quoted(c);
    }
    if (c == '/') {
      ++p_;
      Node n{Op::Slash};
      n.repeat = rep;
      f_.nodes.push_back(n);
      return 0;
    }
    if (c == 'X') {
      ++p_;
      Node n{Op::X};
      n.w = rep;
      f_.nodes.push_back(n);
      return 0;
    }
    if (c == 'I' || c == 'F' || c == 'E' || c == 'A') {
      ++p_;
      Node n{c == 'I' ? Op::I : c == 'F' ? Op::F : c == 'E' ? Op::E : Op::A};
      n.repeat = rep;
      std::int32_t w = number();
      if (w == -2 || w == 0) return syntax_error;
      if (c == 'A') {
        n.w = w < 0 ? 0 : w;
      } else {
        if (w < 0) return syntax_error;
        n.w = w;
        skip_blanks();
        if (c != 'I') {
          if (!eat('.')) return syntax_error;
          std::int32_t d = number();
          if (d < 0) return syntax_error;
          n.d = d;
        }
      }
      f_.nodes.push_back(n);
      return 0;
    }
    return syntax_error;
  }

  int quoted(char q) {
    ++p_;
    Node n{Op::Text};
    n.text_off = static_cast<std::uint32_t>(f_.texts.size());
    for (;;) {
      if (p_ >= s_.size()) return syntax_error;
      char c = s_[p_++];
      if (c == q) {
        if (peek() == q) {
          ++p_;
          f_.texts.push_back(q);
          continue;
        }
        break;
      }
      f_.texts.push_back(c);
    }
    n.text_len = static_cast<std::uint32_t>(f_.texts.size()) - n.text_off;
    f_.nodes.push_back(n);
    return 0;
  }

  std::string_view s_;
  Format& f_;
  std::size_t p_ = 0;
};

}  // namespace

int compile(std::string_view src, Format& out) { return Parser(src, out).run(); }

const Format* FormatCache::get(std::string_view src, int& error) {
  const Entry* e = nullptr;
  if (last_entry_ && src == last_key_) {
    e = last_entry_;
  } else {
    auto it = map_.find(src);
    if (it == map_.end()) {
      Entry fresh;
      fresh.format = std::make_unique<Format>();
      fresh.error = compile(src, *fresh.format);
      it = map_.emplace(std::string(src), std::move(fresh)).first;
    }
    e = &it->second;
    last_key_ = it->first;
    last_entry_ = e;
  }
  error = e->error;
  return e->error ? nullptr : e->format.get();
}

}  // namespace fio::detail
