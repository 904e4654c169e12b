// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the panel's number fields: the whole-number and real
// parsers on the bytes as typed text, and the shortest text of a real on the
// bytes as a double. Beyond not crashing or reading out of bounds: what is
// accepted is in range and reads back from its own text, blanks around a
// number and underscores between its digits change nothing, a whole number is
// also the same real, and every finite double's text reads back to exactly
// that double.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/panel_numbers.h"
#include "settings/number_text.h"

#include "fuzz_check.h"

namespace {

using fuzz::check;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string without_underscores(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (c != '_')
            out += c;
    return out;
}

void check_text(std::string_view text)
{
    const std::string padded = " \t" + std::string(text) + "\t ";
    const auto real = panel::parse_real(text);
    const auto padded_real = panel::parse_real(padded);
    check(real.has_value() == padded_real.has_value());
    if (real) {
        check(std::isfinite(*real) && same_bits(*real, *padded_real));
        const auto back = panel::parse_real(settings::format_real(*real));
        check(back && same_bits(*back, *real));
        const auto plain = panel::parse_real(without_underscores(text));
        check(plain && same_bits(*plain, *real));
    }

    const auto whole = panel::parse_whole(text);
    check(whole == panel::parse_whole(padded));
    if (whole) {
        check(*whole >= INT32_MIN && *whole <= INT32_MAX);
        check(panel::parse_whole(std::to_string(*whole)) == whole);
        check(panel::parse_whole(without_underscores(text)) == whole);
        check(real && *real == static_cast<double>(*whole));
    }
}

void check_double(double value)
{
    const std::string text = settings::format_real(value);
    check(!text.empty() && text.size() <= 32);
    const auto back = panel::parse_real(text);
    if (std::isfinite(value))
        check(back && same_bits(*back, value));
    else
        check(!back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        check_double(value);
    }
    return 0;
}
