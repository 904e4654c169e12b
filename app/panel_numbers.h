// SPDX-License-Identifier: GPL-3.0-or-later
// The numbers typed into the settings panel: whole numbers for the limits
// and the camera, reals for the sensitivities. No Qt here: the window hands
// over its fields' texts as UTF-8.
#pragma once

#include <optional>
#include <string_view>

namespace panel {

// Optional blanks and tabs around an optional sign and decimal digits (a
// single underscore may stand between two digits); accepted in the signed
// 32-bit range.
std::optional<long long> parse_whole(std::string_view text);

// Optional blanks and tabs around a decimal real (sign, digits, point,
// exponent; single underscores between digits). One too large for a double
// or otherwise not finite is a failure; one too small reads as zero.
std::optional<double> parse_real(std::string_view text);

}  // namespace panel
