// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the panel's number fields.
#include "app/panel_numbers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "settings/number_text.h"

namespace panel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The index of the first character at or after `i` that is neither a blank nor a tab, or the
// text's size when only blanks remain.
std::size_t skip_blanks(std::string_view s, std::size_t i)
{
    while (i < s.size() && is_blank(s[i]))
        ++i;
    return i;
}

}  // namespace

std::optional<long long> parse_whole(std::string_view text)
{
    std::size_t i = skip_blanks(text, 0);
    bool negative = false;
    // At most one sign is taken; "--5" fails, since the digits then start at the second sign.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    if (!settings::scan_digits(text, i, true, digits))
        return std::nullopt;
    // Only blanks may follow the digits: "12 " reads as 12, "12x" as nothing.
    if (skip_blanks(text, i) != text.size())
        return std::nullopt;
    // Leading zeros are dropped before counting, so "-000" reads as 0 and "0007" as 7.
    const auto nz = digits.find_first_not_of('0');
    if (nz == std::string::npos)
        return 0;
    // The signed 32-bit range holds no number of more than ten digits, so longer ones fail here,
    // and the magnitude always fits the unsigned value below.
    if (digits.size() - nz > 10)
        return std::nullopt;
    unsigned long long mag = 0;
    std::from_chars(digits.data() + nz, digits.data() + digits.size(), mag);
    const long long v = negative ? -static_cast<long long>(mag) : static_cast<long long>(mag);
    // Both signs share one magnitude, so "-2147483648" is accepted and "2147483648" is turned away
    // here.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return v;
}

std::optional<double> parse_real(std::string_view text)
{
    std::size_t i = skip_blanks(text, 0);
    const auto v = settings::scan_real(text, i, true);
    // The infinities and NaN that scan_real may give are failures too.
    if (!v || skip_blanks(text, i) != text.size() || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

}  // namespace panel
