// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts of the settings file: the shortest text of a real, the real
// literals of the file's text form, and the reading of decimal digits and
// reals that those literals and the panel's number fields share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Shortest text that reads back to the same double (1.0, 0.25, 1e-05, 1.5e+16).
std::string format_real(double value);

// A run of decimal digits from text[i], appended to `out`; with
// `underscores`, a single underscore may stand between two digits. Moves i
// past the run; false, with i left alone, when text[i] is not a digit.
bool scan_digits(std::string_view text, std::size_t& i, bool underscores, std::string& out);

// A decimal real from text[i]: an optional sign, then digits with an optional
// point and fraction digits or a point and fraction digits, then an optional
// exponent (e or E, an optional sign, digits); each run of digits as
// scan_digits reads it. Moves i past it and gives its correctly rounded
// value, an overflow as an infinity and an underflow as zero, both with the
// literal's sign; nothing when no such real starts at text[i].
std::optional<double> scan_real(std::string_view text, std::size_t& i, bool underscores);

}  // namespace settings

namespace settings::detail {

// A real as Python writes it in the text form of the file (repr of a float:
// optional sign, digits with optional point and exponent, or inf, infinity,
// nan in any case). No white space, no underscores. A finite literal too large
// for a double is refused; one too small reads as zero.
std::optional<double> parse_float_literal(std::string_view text);

}  // namespace settings::detail
