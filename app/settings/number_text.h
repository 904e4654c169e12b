// Number texts: the panel's whole numbers and reals, the shortest text of a
// real, and the real literals of the settings file's text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Panel number texts. Whole numbers are accepted in the signed 32-bit range;
// a real that is not finite is a failure.
std::optional<long long> parse_whole(std::string_view text);
std::optional<double> parse_real(std::string_view text);

// Shortest text that reads back to the same double (1.0, 0.25, 1e-05, 1.5e+16).
std::string format_real(double value);

}  // namespace settings

namespace settings::detail {

// A real as Python writes it in the text form of the file (repr of a float:
// optional sign, digits with optional point and exponent, or inf, infinity,
// nan in any case). No white space, no underscores. A finite literal too large
// for a double is refused; one too small reads as zero.
std::optional<double> parse_float_literal(std::string_view text);

}  // namespace settings::detail
