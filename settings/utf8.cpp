// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/utf8.h"

namespace settings::detail {

// Lead bytes C0, C1 and F5..FF fail at once; min then catches the other overlong forms, such as E0
// 80 80 decoding to 0. pos moves only on success. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
bool next_utf8(std::string_view text, std::size_t& pos, char32_t& ch)
{
    const std::size_t n = text.size();
    if (pos >= n)
        return false;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ch = b0;
        ++pos;
        return true;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut short by the end of the text fails.
    if (n - pos < len)
        return false;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (b & 0x3F);
    }
    // Surrogates fail here, and so do values past U+10FFFF, which an F4 lead byte can still reach.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    ch = c;
    pos += len;
    return true;
}

// Empty text is valid.
bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    char32_t ch;
    while (pos < text.size())
        if (!next_utf8(text, pos, ch))
            return false;
    return true;
}

// Checks nothing itself; keeping the header's range precondition is up to the caller.
void append_utf8(std::string& out, char32_t ch)
{
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

}  // namespace settings::detail
