// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the settings file and the texts shown for its items.
#include "settings/settings_file.h"

#include "settings/number_text.h"
#include "settings/utf8.h"
#include "settings/whole_number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace settings {

namespace {

// An inclusive range of code points, first to last.
struct CodeRange {
    char32_t first, last;
};

// is_printable_non_ascii searches this table by binary search, so the ranges must be sorted by
// first and must not overlap.
constexpr CodeRange kNonPrintable[] = {
#include "settings/unicode_nonprintable.inc"
};

bool is_printable_non_ascii(char32_t ch)
{
    // upper_bound finds the first range that starts after ch, so only the range just before it can
    // hold ch; with ranges {10,20} and {30,40}, ch 25 lands before {30,40}, lies past 20, and is
    // printable.
    const auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), ch,
                                     [](char32_t c, const CodeRange& r) { return c < r.first; });
    // ch is below every range's start, so no range holds it.
    if (it == std::begin(kNonPrintable))
        return true;
    return ch > std::prev(it)->last;
}

// Writes the low `bytes` bytes of v, least significant first; higher bits are dropped, so each
// caller picks a width that holds the value.
void put_le(std::string& out, unsigned long long v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Remembers the object just written under index: one index byte up to 255, four bytes above that.
void put_memo(std::string& out, std::size_t index)
{
    if (index <= 0xFF) {
        out += '\x71';  // remember as reference, 1-byte index
        put_le(out, index, 1);
    } else {
        out += '\x72';  // 4-byte index
        put_le(out, index, 4);
    }
}

// A two's complement number behind its length: one length byte up to 255 bytes, four length bytes
// above that; zero is an empty vector written with length 0.
void put_long(std::string& out, const std::vector<unsigned char>& bytes)
{
    if (bytes.size() <= 0xFF) {
        out += '\x8A';
        put_le(out, bytes.size(), 1);
    } else {
        out += '\x8B';
        put_le(out, bytes.size(), 4);
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Chooses the shortest form: 0..255 in one byte, 256..65535 in two, any other 32-bit value in four
// (-1 as FF FF FF FF, the low bytes of its unsigned bits), and anything wider with its length,
// e.g. 2^40 as six bytes.
void put_whole(std::string& out, long long v)
{
    if (v >= 0 && v <= 0xFF) {
        out += '\x4B';
        put_le(out, static_cast<unsigned long long>(v), 1);
    } else if (v >= 0x100 && v <= 0xFFFF) {
        out += '\x4D';
        put_le(out, static_cast<unsigned long long>(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        out += '\x4A';
        put_le(out, static_cast<unsigned long long>(v), 4);
    } else {
        put_long(out, detail::twos_complement_from(v));
    }
}

// A decimal that fits a long long takes the short forms above; only one that overflows it, e.g.
// 9223372036854775808, is converted digit by digit, here to nine bytes.
void put_whole(std::string& out, std::string_view decimal)
{
    if (!detail::is_plain_decimal(decimal))
        throw std::invalid_argument("whole number is not a plain decimal: " + std::string(decimal));
    long long v = 0;
    const auto res = std::from_chars(decimal.data(), decimal.data() + decimal.size(), v);
    if (res.ec == std::errc() && res.ptr == decimal.data() + decimal.size()) {
        put_whole(out, v);
        return;
    }
    // Refusing over-long text first bounds the conversion's cost; max_whole_digits is set so that
    // no number within max_whole_bytes is refused here.
    if (decimal.size() > max_whole_digits)
        throw std::invalid_argument("whole number too large");
    const auto bytes = detail::twos_complement_from_decimal(decimal);
    if (bytes.size() > max_whole_bytes)
        throw std::invalid_argument("whole number too large");
    put_long(out, bytes);
}

// The double's bit pattern, copied with memcpy, is written most significant byte first, the
// reverse of put_le.
void put_real(std::string& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out += '\x47';
    for (int k = 7; k >= 0; --k)
        out += static_cast<char>((bits >> (8 * k)) & 0xFF);
}

// Writes a backslash, the prefix and the low `width` hex digits of v in lowercase, most
// significant first; ('x', 0x1B, 2) gives \x1b.
void put_hex(std::string& out, char prefix, unsigned long v, int width)
{
    static const char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int k = width - 1; k >= 0; --k)
        out += hex[(v >> (4 * k)) & 0xF];
}

// A text between quotes the way Python's repr() writes a str.
std::string quote_text(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Single quotes unless the text holds a single quote and no double quote: it's is written
    // between double quotes, while a text with both kinds keeps single quotes and escapes each
    // single one.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t ch;
        if (!detail::next_utf8(text, pos, ch)) {
            // Not UTF-8 (never so in a decoded file): show the byte itself.
            put_hex(out, 'x', static_cast<unsigned char>(text[pos]), 2);
            // next_utf8 leaves pos alone when it fails, so this step is what moves past the bad
            // byte.
            ++pos;
            continue;
        }
        // Only the chosen quote is escaped; the other kind is written as is.
        if (ch == static_cast<char32_t>(quote) || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch < 0x20 || ch == 0x7F) {
            // The remaining C0 controls and DEL; the named escapes above take precedence over this
            // one.
            put_hex(out, 'x', ch, 2);
        } else if (ch < 0x7F || is_printable_non_ascii(ch)) {
            // Printable ASCII is kept; above ASCII, a character outside every non-printable range
            // keeps its UTF-8.
            detail::append_utf8(out, ch);
        } else if (ch <= 0xFF) {
            put_hex(out, 'x', ch, 2);
        } else if (ch <= 0xFFFF) {
            put_hex(out, 'u', ch, 4);
        } else {
            put_hex(out, 'U', ch, 8);
        }
    }
    out += quote;
    return out;
}

}  // namespace

// Each builder sets the kind and only the field that kind uses; the other fields keep their
// defaults.
Item text(std::string utf8)
{
    Item it;
    it.kind = Item::Kind::Text;
    it.text = std::move(utf8);
    return it;
}

Item whole(std::string decimal)
{
    Item it;
    it.kind = Item::Kind::Whole;
    it.text = std::move(decimal);
    return it;
}

Item real(double value)
{
    Item it;
    it.kind = Item::Kind::Real;
    it.real = value;
    return it;
}

Item truth(bool value)
{
    Item it;
    it.kind = Item::Kind::Truth;
    it.truth = value;
    return it;
}

// Same order as SettingsRecord; std::to_string gives the plain decimal that put_whole checks, so
// these whole items pass it.
std::vector<Item> record_items(const SettingsRecord& r)
{
    return {text(r.port),
            whole(std::to_string(r.min_tilt)),
            whole(std::to_string(r.max_tilt)),
            real(r.TiltSensivity),
            truth(r.InvertTilt),
            whole(std::to_string(r.min_pan)),
            whole(std::to_string(r.max_pan)),
            real(r.PanSensivity),
            truth(r.InvertPan),
            whole(std::to_string(r.CameraID)),
            truth(r.LED_ON)};
}

// Only text items take reference indexes. A throw leaves nothing behind but the local string.
std::string encode_list(const std::vector<Item>& items)
{
    std::string out;
    out += "\x80\x03";  // stream header, format version 3
    out += '\x5D';      // empty list
    put_memo(out, 0);
    out += '\x28';  // mark
    // The list holds reference 0, so the first text is remembered as 1 and the second as 2.
    std::size_t next_ref = 1;
    for (const Item& it : items) {
        switch (it.kind) {
        case Item::Kind::Text:
            if (!detail::is_valid_utf8(it.text))
                throw std::invalid_argument("text is not valid UTF-8");
            out += '\x58';
            if (it.text.size() > 0xFFFFFFFFu)
                throw std::invalid_argument("text too long");
            put_le(out, it.text.size(), 4);
            out += it.text;
            put_memo(out, next_ref++);
            break;
        case Item::Kind::Whole:
            put_whole(out, it.text);
            break;
        case Item::Kind::Real:
            put_real(out, it.real);
            break;
        case Item::Kind::Truth:
            out += it.truth ? '\x88' : '\x89';
            break;
        }
    }
    out += '\x65';  // append everything since the mark
    out += '\x2E';  // end of stream
    return out;
}

std::string encode_record(const SettingsRecord& record) { return encode_list(record_items(record)); }

// Text and Whole show their stored text; a real shows format_real's shortest text; a truth shows
// Python's spelling.
std::string item_text(const Item& item)
{
    switch (item.kind) {
    case Item::Kind::Text:
    case Item::Kind::Whole:
        return item.text;
    case Item::Kind::Real:
        return format_real(item.real);
    case Item::Kind::Truth:
        return item.truth ? "True" : "False";
    }
    // Reached only for a value outside the four kinds.
    return {};
}

// text("COM3"), whole("22"), real(1.0) and truth(false) give ['COM3', 22, 1.0, False]; only texts
// are quoted.
std::string record_repr(const std::vector<Item>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i].kind == Item::Kind::Text ? quote_text(items[i].text) : item_text(items[i]);
    }
    out += ']';
    return out;
}

}  // namespace settings
