// SPDX-License-Identifier: GPL-3.0-or-later
// The shortest text of a real, and reading decimal numbers.
#include "settings/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace settings {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits are kept as text with underscores already removed; empty int_digits means the literal
// began with '.'.
struct RealParts {
    bool negative = false;
    std::string int_digits, frac_digits, exp_digits;
    bool exp_negative = false;
};

// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits] from s[i].
bool scan_parts(std::string_view s, std::size_t& i, bool underscores, RealParts& p)
{
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        p.negative = s[i++] == '-';
    // Either part may be missing but not both: "1." and ".5" scan, while "." or a sign alone fail.
    const bool have_int = scan_digits(s, i, underscores, p.int_digits);
    bool have_frac = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        have_frac = scan_digits(s, i, underscores, p.frac_digits);
    }
    if (!have_int && !have_frac)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            p.exp_negative = s[i++] == '-';
        // An 'e' with no digits after it fails the whole scan, so "1e" is refused rather than read
        // as 1.
        if (!scan_digits(s, i, underscores, p.exp_digits))
            return false;
    }
    return true;
}

// Correctly rounded value of the parts; an overflow reads as an infinity and
// an underflow as zero, both with the literal's sign.
double convert(const RealParts& p)
{
    std::string clean;
    clean.reserve(p.int_digits.size() + p.frac_digits.size() + p.exp_digits.size() + 4);
    if (p.negative)
        clean += '-';
    // Rebuilt in the form from_chars accepts, with no '+' and a leading 0: "+.5e+3" becomes
    // "0.5e3".
    clean += p.int_digits.empty() ? std::string("0") : p.int_digits;
    if (!p.frac_digits.empty())
        clean += '.' + p.frac_digits;
    if (!p.exp_digits.empty()) {
        clean += p.exp_negative ? "e-" : "e";
        clean += p.exp_digits;
    }
    double value = 0.0;
    const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value, std::chars_format::general);
    if (res.ec == std::errc())
        return value;
    // Out of range: the decimal exponent of the first significant digit tells
    // overflow (positive) from underflow (negative); the two are hundreds apart.
    long long lead = 0;
    // lead is the decimal exponent of the first significant digit: int "00123" gives k=2, lead=2;
    // with no such digit there, frac "0045" gives k=2, lead=-3; all zeros give a signed zero.
    std::size_t k = p.int_digits.find_first_not_of('0');
    if (k != std::string::npos) {
        lead = static_cast<long long>(p.int_digits.size() - 1 - k);
    } else {
        k = p.frac_digits.find_first_not_of('0');
        if (k == std::string::npos)
            return p.negative ? -0.0 : 0.0;
        lead = -static_cast<long long>(k + 1);
    }
    long long exp = 0;
    for (const char c : p.exp_digits)
        if (exp < 1000000000000LL)
            exp = exp * 10 + (c - '0');
    const long long magnitude = lead + (p.exp_negative ? -exp : exp);
    const double r = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return p.negative ? -r : r;
}

bool equals_lower(std::string_view s, std::string_view lower)
{
    if (s.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // ASCII letters only are lowered in s; `lower` must already be lower case.
        const char c = (s[i] >= 'A' && s[i] <= 'Z') ? char(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

}  // namespace

bool scan_digits(std::string_view s, std::size_t& i, bool underscores, std::string& out)
{
    if (i >= s.size() || !is_digit(s[i]))
        return false;
    for (;;) {
        out += s[i++];
        if (i < s.size() && is_digit(s[i]))
            continue;
        // An underscore counts only between two digits: "1_000" gives "1000", while "1__0" or "1_"
        // stop before the underscore.
        if (underscores && i + 1 < s.size() && s[i] == '_' && is_digit(s[i + 1])) {
            ++i;
            continue;
        }
        return true;
    }
}

std::optional<double> scan_real(std::string_view text, std::size_t& i, bool underscores)
{
    // Scanning works on a copy, so i moves only when a number was read.
    std::size_t at = i;
    RealParts parts;
    if (!scan_parts(text, at, underscores, parts))
        return std::nullopt;
    i = at;
    return convert(parts);
}

std::string format_real(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[64];
    // Scientific format without a precision yields the shortest digits that round-trip, with a
    // signed exponent of at least two digits.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    const bool negative = !mant.empty() && mant.front() == '-';
    if (negative)
        mant.remove_prefix(1);
    std::string digits;
    for (const char c : mant)
        if (c != '.')
            digits += c;
    int exp = 0;
    std::string_view exp_text = sci.substr(e + 1);
    const bool exp_negative = exp_text.front() == '-';
    exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (exp_negative)
        exp = -exp;

    std::string out = negative ? "-" : "";
    // Plain notation for exponents -4 to 15: 1.5e3 gives "1500.0", 1234.5 keeps "1234.5", 1.25e-3
    // gives "0.00125"; otherwise 1e16 gives "1e+16" and 1.5e-5 gives "1.5e-05".
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exp < 0 ? "e-" : "e+";
        const std::string mag = std::to_string(exp < 0 ? -exp : exp);
        if (mag.size() < 2)
            out += '0';
        out += mag;
    }
    return out;
}

namespace detail {

std::optional<double> parse_float_literal(std::string_view text)
{
    std::string_view word = text;
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    // Named values are matched before digits, case ignored, sign optional: "-Infinity" gives minus
    // infinity, "NaN" a NaN with a clear sign bit.
    if (equals_lower(word, "inf") || equals_lower(word, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_lower(word, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    std::size_t i = 0;
    const auto v = scan_real(text, i, false);
    // The whole text must be one number without underscores, and a literal too large for a double,
    // which convert reads as an infinity, is refused; an underflow to zero is kept.
    if (!v || i != text.size() || std::isinf(*v))
        return std::nullopt;
    return v;
}

}  // namespace detail

}  // namespace settings
