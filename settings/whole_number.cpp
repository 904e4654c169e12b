// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/whole_number.h"

#include <algorithm>
#include <cstdint>

namespace settings::detail {

namespace {

// Drops redundant sign bytes from the top; an all-zero result becomes empty.
void trim_twos_complement(std::vector<unsigned char>& b)
{
    // A top byte is redundant when it only repeats the sign of the byte below: [FF, FF] (-1) trims
    // to [FF], but [80, 00] (128) keeps its zero, since [80] alone would read as -128.
    while (b.size() > 1) {
        const unsigned char top = b[b.size() - 1];
        const bool next_negative = (b[b.size() - 2] & 0x80) != 0;
        if ((top == 0x00 && !next_negative) || (top == 0xFF && next_negative))
            b.pop_back();
        else
            break;
    }
    // Zero ends as [00] and becomes empty, which is the n == 0 case of
    // decimal_from_twos_complement.
    if (b.size() == 1 && b[0] == 0)
        b.clear();
}

// Negates in place, at the same width, by inverting each byte and adding one with the carry moving
// upward.
void negate(std::vector<unsigned char>& b)
{
    unsigned carry = 1;
    for (auto& byte : b) {
        const unsigned v = static_cast<unsigned char>(~byte) + carry;
        byte = static_cast<unsigned char>(v);
        carry = v >> 8;
    }
}

}  // namespace

// Empty text and a lone '-' fail.
bool is_plain_decimal(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (text.front() == '0')
        return text.size() == 1 && !negative;  // "0", never "-0" or "007"
    return true;
}

std::string decimal_from_twos_complement(const unsigned char* bytes, std::size_t n)
{
    if (n == 0)
        return "0";
    std::vector<unsigned char> mag(bytes, bytes + n);
    const bool negative = (mag.back() & 0x80) != 0;
    if (negative)
        negate(mag);  // -2^(8n-1) negates to itself, read unsigned that is right
    // Base 2^32 limbs, most significant first, then long division by 10^9.
    std::vector<std::uint32_t> limbs((n + 3) / 4, 0);
    // Byte i goes into limb i / 4 counted from the end; five bytes make two limbs, with the fifth
    // byte alone in the front one.
    for (std::size_t i = 0; i < n; ++i)
        limbs[limbs.size() - 1 - i / 4] |= std::uint32_t(mag[i]) << (8 * (i % 4));
    std::vector<std::uint32_t> chunks;  // base 10^9, least significant first
    std::size_t first = 0;
    // Each pass divides the number in place by 10^9, top limb first, and keeps the remainder as
    // the next chunk; rem stays below 10^9, so rem << 32 fits 64 bits. The first pass always runs,
    // so chunks is never empty.
    while (first < limbs.size()) {
        std::uint64_t rem = 0;
        for (std::size_t i = first; i < limbs.size(); ++i) {
            const std::uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        chunks.push_back(static_cast<std::uint32_t>(rem));
        while (first < limbs.size() && limbs[first] == 0)
            ++first;
    }
    std::string out = negative ? "-" : "";
    out += std::to_string(chunks.back());
    // Every chunk below the top one is padded to nine digits: chunks 1 and 5 print as 1000000005.
    for (std::size_t i = chunks.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(chunks[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return out == "-0" ? "0" : out;
}

std::vector<unsigned char> twos_complement_from_decimal(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // Magnitude in base 2^32 limbs, least significant first: multiply-add per 9 digits.
    std::vector<std::uint32_t> limbs;
    std::size_t pos = 0;
    // Digits are taken nine at a time from the most significant end (999,999,999 fits 32 bits);
    // each chunk multiplies the limbs by 10^len and then adds itself, so "12345678901" is
    // 123456789 · 100 + 1.
    while (pos < text.size()) {
        const std::size_t len = std::min<std::size_t>(9, text.size() - pos);
        std::uint32_t chunk = 0, scale = 1;
        for (std::size_t i = 0; i < len; ++i) {
            chunk = chunk * 10 + std::uint32_t(text[pos + i] - '0');
            scale *= 10;
        }
        pos += len;
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            // limb · scale + carry stays below about 4.3 · 10^18, within 64 bits.
            const std::uint64_t cur = std::uint64_t(limb) * scale + carry;
            limb = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        if (carry)
            limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    std::vector<unsigned char> b;
    b.reserve(limbs.size() * 4 + 1);
    for (const auto limb : limbs)
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<unsigned char>(limb >> (8 * k)));
    // Without this byte a magnitude whose top bit is set, e.g. 255, would read as negative; -128
    // negates to [80, FF, FF, FF, FF] and trims to [80].
    b.push_back(0);  // room for the sign bit
    if (negative)
        negate(b);
    trim_twos_complement(b);
    return b;
}

// Takes all eight bytes of v's bit pattern and trims them, so -1 gives [FF] and 0 gives an empty
// vector.
std::vector<unsigned char> twos_complement_from(long long v)
{
    const auto u = static_cast<unsigned long long>(v);
    std::vector<unsigned char> b(8);
    for (unsigned k = 0; k < 8; ++k)
        b[k] = static_cast<unsigned char>(u >> (8 * k));
    trim_twos_complement(b);
    return b;
}

}  // namespace settings::detail
