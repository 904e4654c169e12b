// SPDX-License-Identifier: GPL-3.0-or-later
// Whole numbers of any size, as the settings file carries them: decimal text
// on our side, little-endian two's complement bytes in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace settings::detail {

// "0" or an optional '-' followed by digits without a leading zero.
bool is_plain_decimal(std::string_view text);

// Decimal text of n little-endian two's complement bytes (n == 0 is zero).
std::string decimal_from_twos_complement(const unsigned char* bytes, std::size_t n);

// The fewest little-endian two's complement bytes holding a plain decimal
// (is_plain_decimal must hold); empty for zero.
std::vector<unsigned char> twos_complement_from_decimal(std::string_view text);

// The fewest little-endian two's complement bytes of v; empty for zero.
std::vector<unsigned char> twos_complement_from(long long v);

}  // namespace settings::detail
