// SPDX-License-Identifier: GPL-3.0-or-later
// The settings record and its file codec ("init.pkl"): the items, writing
// them, and their texts; reading them is settings/list_reader.h. No Qt here:
// the window converts to and from its own strings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace settings {

// The eleven values kept in the settings file, in file order. Limits are
// stored as held by the controller (swapped for an inverted axis).
struct SettingsRecord {
    std::string port;  // UTF-8
    long long min_tilt = 22;
    long long max_tilt = 80;
    double TiltSensivity = 1.0;
    bool InvertTilt = false;
    long long min_pan = 80;
    long long max_pan = 100;
    double PanSensivity = 1.0;
    bool InvertPan = false;
    long long CameraID = 0;
    bool LED_ON = true;
};

// One decoded list item. Whole numbers of any size keep their decimal text.
struct Item {
    enum class Kind { Text, Whole, Real, Truth };
    Kind kind = Kind::Text;
    std::string text;    // Text: UTF-8 bytes; Whole: decimal digits with optional '-'
    double real = 0.0;   // Real
    bool truth = false;  // Truth
};

// An item of each kind. A whole number is given as its decimal text, which
// the writer checks.
Item text(std::string utf8);
Item whole(std::string decimal);
Item real(double value);
Item truth(bool value);

// The file's bytes for a record, exactly in the layout the program writes.
// Throws std::invalid_argument when the port name is not valid UTF-8 (such a
// file could not be read back).
std::string encode_record(const SettingsRecord& record);

// The text an item shows in a panel field.
std::string item_text(const Item& item);

// The record's console line: ['COM3', 22, 80, 1.0, False, ...].
std::string record_repr(const std::vector<Item>& items);

// --- Additions beside the interface above -----------------------------------

// The record as the eleven items of its file, in file order.
std::vector<Item> record_items(const SettingsRecord& record);

// Items in the file layout of encode_record (which is
// encode_list(record_items(record))): header, list, mark, every item in its
// own encoding, each text remembered under the next reference, append, end.
// Whole numbers of any size up to max_whole_bytes are written. Throws
// std::invalid_argument for a text that is not valid UTF-8 or a whole number
// whose text is not a plain decimal (optional '-', no leading zeros) or is too
// large.
std::string encode_list(const std::vector<Item>& items);

// Whole numbers are at most this many bytes of two's complement (at most
// 2,466 decimal digits), written and read; the reader refuses a file with a
// larger one as undecodable (settings/list_reader.h).
inline constexpr std::size_t max_whole_bytes = 1024;
// More decimal digits than any whole number within max_whole_bytes has: a
// longer decimal text is refused before it is converted.
inline constexpr std::size_t max_whole_digits = 2470;
// Digits of an n-byte number: at most floor(8n log10(2)) + 1, log10(2) < 0.30103.
static_assert(max_whole_bytes * 8 * 30103 / 100000 + 1 <= max_whole_digits,
              "max_whole_digits must not refuse a whole number within max_whole_bytes");

}  // namespace settings
