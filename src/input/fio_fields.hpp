// Field converters of the format engine: one small function per descriptor kind.
// Parsers never allocate on the common path and return 0 or an error number;
// the statement decides what an error means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fio::detail {

/// Iw input: blanks ignored, optional sign, digits. Empty or sign-only gives 0.
int parse_int_field(std::string_view field, std::int32_t& out);

/// Fw.d / Ew.d input: blanks ignored, implied decimals when the field has no
/// point, exponent with E/e/D/d or a bare sign. Empty or sign-only gives 0.0.
int parse_real_field(std::string_view field, int d, double& out);

/// Appends Iw output (w characters).
void put_int(std::string& dst, int w, std::int32_t v);
/// Appends Fw.d output (w characters), rounded from the 16-significant-digit form.
void put_fixed(std::string& dst, int w, int d, double v);
/// Appends Ew.d output (w characters) in the 0.ddddE+xx form.
void put_exp(std::string& dst, int w, int d, double v);

/// Appends a list-directed integer (12 columns).
void put_list_int(std::string& dst, std::int32_t v);
/// Appends a list-directed double (25 columns).
void put_list_real(std::string& dst, double v);

}  // namespace fio::detail
