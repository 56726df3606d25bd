/*
 * Tallies damaged input by kind for a single report line: note() adds to a kind's count and stores
 * a place only while that count is zero, and damage_line() later prints the nonzero kinds in enum
 * order.
 */
#include "readers/rdveko_damage.hpp"

#include <algorithm>

#include "fio/fio.hpp"

namespace veko {

namespace {

struct KindText {
  const char* one;
  const char* many;
};

// Indexed by Damage value, so the order must follow the enum; a kind without an entry would hold
// null pointers.
constexpr std::array<KindText, static_cast<std::size_t>(Damage::kinds)> texts{{
    {"gridded row set to zero", "gridded rows set to zero"},
    {"observation entry not read", "observation entries not read"},
    {"row value list not read", "row value lists not read"},
    {"parameter line not read", "parameter lines not read"},
    {"NH record after the last SH time not read", "NH records after the last SH time not read"},
}};

std::string place_text(const DamagePlace& p) {
  std::string s = std::string(fio::trimmed(std::string_view(p.file.data(), p.file.size()))) + " line " +
                  std::to_string(p.line);
  if (p.time > 0) s += ", time " + std::to_string(p.time) + " of " + std::to_string(p.times);
  // Row 0 is a real row, so -1 means none, whereas time 0 means outside a pass.
  if (p.row >= 0) s += ", row " + std::to_string(p.row) + ", block " + std::to_string(p.block);
  return s;
}

}  // namespace

void InputDamage::note(Damage kind, std::string_view file, long line, long n, int row, int block) {
  const auto k = static_cast<std::size_t>(kind);
  if (count[k] == 0) {
    DamagePlace& p = first[k];
    // Blanks pad the name for place_text() to trim; a name over 4096 characters is cut.
    p.file.fill(' ');
    std::copy_n(file.data(), std::min(file.size(), p.file.size()), p.file.data());
    p.line = line;
    p.time = time;
    p.times = times;
    p.row = row;
    p.block = block;
  }
  count[k] += n;
}

bool InputDamage::any() const {
  return std::any_of(count.begin(), count.end(), [](long n) { return n > 0; });
}

std::string damage_line(const InputDamage& d) {
  if (!d.any()) return "";
  std::string line = "veko2quorl: damaged input: ";
  const char* sep = "";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const long n = d.count[k];
    if (n == 0) continue;
    line += sep + std::to_string(n) + " " + (n == 1 ? texts[k].one : texts[k].many) + " (first: " +
            place_text(d.first[k]) + ")";
    // Set only after a kind is printed, so skipped kinds leave no stray separator.
    sep = "; ";
  }
  return line + "\n";
}

}  // namespace veko
