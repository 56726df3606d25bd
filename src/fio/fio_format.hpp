// Compiled format strings: parsed once into a flat list of nodes, then walked
// by the readers and writers without re-parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fio::detail {

enum class Op : std::uint8_t {
  I,        // Iw
  F,        // Fw.d
  E,        // Ew.d
  A,        // A or Aw (w == 0: no width given)
  X,        // nX: w columns
  Text,     // quoted text: text_off/text_len into Format::texts
  Slash,    // '/'
  Group,    // opening parenthesis of a group repeated `repeat` times
  GroupEnd, // its closing parenthesis
  End,      // the closing parenthesis of the whole format
};

struct Node {
  Op op;
  std::int32_t repeat = 1;  // data descriptors and groups; Slash too
  std::int32_t w = 0;
  std::int32_t d = 0;
  std::uint32_t text_off = 0;
  std::uint32_t text_len = 0;

  bool is_data() const { return op == Op::I || op == Op::F || op == Op::E || op == Op::A; }
};

/// An immutable compiled format. Node 0 is the first descriptor inside the outer
/// parentheses; the last node is End.
struct Format {
  std::vector<Node> nodes;
  std::string texts;       // all quoted texts, undoubled
  std::int32_t reversion;  // node where reversion restarts (a Group node or 0)

  std::string_view text(const Node& n) const { return {texts.data() + n.text_off, n.text_len}; }
};

inline constexpr int max_group_depth = 20;

/// Compiles `src`; on a malformed format returns an error number (221..) and leaves `out` unspecified.
int compile(std::string_view src, Format& out);

/// The formats one Io has run, each compiled on its first use and kept for the
/// Io's lifetime.
class FormatCache {
 public:
  /// The compiled form of `src`. Returns nullptr and sets `error` when the format
  /// is malformed.
  const Format* get(std::string_view src, int& error);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    int error = 0;
    std::unique_ptr<Format> format;
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> map_;
  // Runs of the same statement are common (a gridded row is 47 reads of one
  // format): the last entry is checked before the hash lookup.
  std::string_view last_key_;
  const Entry* last_entry_ = nullptr;
};

}  // namespace fio::detail
