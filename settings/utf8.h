// SPDX-License-Identifier: GPL-3.0-or-later
// Strict UTF-8, as Python's own codec reads it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace settings::detail {

// Decodes the character at text[pos]; on success stores it, advances pos and
// returns true. On a malformed sequence returns false and leaves pos alone.
bool next_utf8(std::string_view text, std::size_t& pos, char32_t& ch);

bool is_valid_utf8(std::string_view text);

// Appends ch (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, char32_t ch);

}  // namespace settings::detail
