// Number texts shared by the panel parsers and the file reader.
#pragma once

#include <optional>
#include <string_view>

namespace settings::detail {

// A real as Python writes it in the text form of the file (repr of a float:
// optional sign, digits with optional point and exponent, or inf, infinity,
// nan in any case). No white space, no underscores. A finite literal too large
// for a double is refused; one too small reads as zero.
std::optional<double> parse_float_literal(std::string_view text);

}  // namespace settings::detail
