// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the program writes it, and reading it back.
#include "settings/list_reader.h"
#include "settings/settings_file.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace settings;
using namespace settings_test;

namespace {

// Only the port and pan sensitivity are set, so every other field keeps the record's default, and
// the repr checked below shows those defaults in their written order.
SettingsRecord example_record()
{
    SettingsRecord r;
    r.port = "COM3";
    r.PanSensivity = 1.5;
    return r;
}

// The exact bytes the writer must produce for example_record, written with a space between each
// byte.
const char* const kExampleHex =
    "80 03 5D 71 00 28 58 04 00 00 00 43 4F 4D 33 71 01 4B 16 4B 50 47 3F F0 00 00 00 00 00 00 89"
    " 4B 50 4B 64 47 3F F8 00 00 00 00 00 00 89 4B 00 88 65 2E";

// A one-item list in the writer's layout, around the item's own bytes.
std::string one_item_file(const std::string& item_hex) { return hex("80 03 5D 71 00 28 " + item_hex + " 65 2E"); }

}  // namespace

TEST(SettingsFile, ExampleRecordIsExactlyTheFiftyBytes)
{
    const std::string bytes = encode_record(example_record());
    EXPECT_EQ(to_hex(bytes), to_hex(hex(kExampleHex)));
    // The hex comparison runs before this size check, so a wrong length still shows which bytes
    // differ.
    ASSERT_EQ(bytes.size(), 50u);

    const auto items = decode_list(bytes);
    ASSERT_TRUE(items);
    EXPECT_EQ(record_repr(*items), "['COM3', 22, 80, 1.0, False, 80, 100, 1.5, False, 0, True]");
    // Checking against record_items ties the decoded list to the record's own field order, not
    // only to the fixed bytes.
    EXPECT_TRUE(same_items(*items, record_items(example_record())));
}

TEST(SettingsFile, WholeNumbersUseTheSmallestEncoding)
{
    struct Case {
        const char* decimal;
        const char* item_hex;
    };
    // The cases sit on each size boundary: 255 and 256, 65535 and 65536, the signed 32-bit ends,
    // and then counted forms, where 549755813887 fits five bytes of two's complement but
    // 549755813888 needs a sixth for its sign bit.
    const Case cases[] = {
        {"0", "4B 00"},
        {"255", "4B FF"},
        {"256", "4D 00 01"},
        {"65535", "4D FF FF"},
        {"65536", "4A 00 00 01 00"},
        {"-1", "4A FF FF FF FF"},
        {"-2147483648", "4A 00 00 00 80"},
        {"2147483647", "4A FF FF FF 7F"},
        {"2147483648", "8A 05 00 00 00 80 00"},
        {"-2147483649", "8A 05 FF FF FF 7F FF"},
        {"4294967295", "8A 05 FF FF FF FF 00"},
        {"549755813887", "8A 05 FF FF FF FF 7F"},
        {"-549755813888", "8A 05 00 00 00 00 80"},
        {"549755813888", "8A 06 00 00 00 00 80 00"},
        {"9223372036854775807", "8A 08 FF FF FF FF FF FF FF 7F"},
        {"-9223372036854775808", "8A 08 00 00 00 00 00 00 00 80"},
        {"9223372036854775808", "8A 09 00 00 00 00 00 00 00 80 00"},
        {"-9223372036854775809", "8A 09 FF FF FF FF FF FF FF 7F FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decimal);
        // Numbers go in as decimal text through whole(), so values one past the long long range
        // are covered as well.
        const std::string bytes = encode_list({whole(c.decimal)});
        EXPECT_EQ(to_hex(bytes), to_hex(one_item_file(c.item_hex)));
        const auto back = decode_list(bytes);
        ASSERT_TRUE(back);
        EXPECT_TRUE(same_items(*back, {whole(c.decimal)}));
    }
}

TEST(SettingsFile, LongNumbersTakeTheFourByteCountPast255Bytes)
{
    // Numbers too large for 255 bytes of two's complement are written with a
    // 4-byte count; read back and written again they keep their exact bytes.
    struct Case {
        const char* name;
        std::string file;
    };
    std::string pos256(256, '\0');
    pos256[254] = '\x80';  // 2^2039: needs a 256th byte for its sign
    std::string neg256(256, '\0');
    neg256[255] = '\x80';  // -2^2047
    std::string pos255(255, '\0');
    pos255[254] = '\x40';  // 2^2038 still fits 255 bytes
    const Case cases[] = {
        {"2^2039", hex("80 03 5D 71 00 28 8B 00 01 00 00") + pos256 + hex("65 2E")},
        {"-2^2047", hex("80 03 5D 71 00 28 8B 00 01 00 00") + neg256 + hex("65 2E")},
        {"2^2038", hex("80 03 5D 71 00 28 8A FF") + pos255 + hex("65 2E")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = decode_list(c.file);
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ((*items)[0].kind, Item::Kind::Whole);
        // Comparing as hex makes a mismatch print readable bytes instead of raw binary.
        EXPECT_EQ(to_hex(encode_list(*items)), to_hex(c.file));
    }
}

TEST(SettingsFile, RecordsComeBackAsWritten)
{
    std::vector<SettingsRecord> records;
    records.push_back(example_record());
    {
        SettingsRecord r;  // both axes inverted: limits held swapped
        r.port = "/dev/ttyACM0";
        r.min_tilt = 80, r.max_tilt = 22, r.InvertTilt = true;
        r.min_pan = 100, r.max_pan = 80, r.InvertPan = true;
        r.CameraID = 2, r.LED_ON = false;
        r.TiltSensivity = 0.1, r.PanSensivity = 2.5e-05;
        records.push_back(r);
    }
    {
        SettingsRecord r;  // extremes of every field
        r.port = "";
        // The long long extremes must survive in the tilt limits, not only small angles.
        r.min_tilt = std::numeric_limits<long long>::min();
        r.max_tilt = std::numeric_limits<long long>::max();
        // Negative zero checks that the sign of zero survives the round trip.
        r.TiltSensivity = -0.0;
        r.min_pan = -1, r.max_pan = 65536;
        // The smallest denormal checks that no precision is lost at the bottom of the double
        // range.
        r.PanSensivity = std::numeric_limits<double>::denorm_min();
        r.CameraID = -2147483648LL;
        records.push_back(r);
    }
    {
        SettingsRecord r;
        // Cyrillic, a double quote, a dash, CJK, a backslash and a newline all in one port name.
        r.port = "Порт \"7\" — 端口\\\n";
        r.TiltSensivity = std::numeric_limits<double>::max();
        r.PanSensivity = -1e16;
        records.push_back(r);
    }
    for (const auto& r : records) {
        // The port names the failing record in the trace; for the third record it is empty.
        SCOPED_TRACE(r.port);
        const auto back = decode_list(encode_record(r));
        ASSERT_TRUE(back);
        EXPECT_TRUE(same_items(*back, record_items(r)));
    }
}

TEST(SettingsFile, WriterRefusesWhatCouldNotBeReadBack)
{
    SettingsRecord r;
    // A lone 0xFF byte is not UTF-8, and the writer throws rather than storing it.
    r.port = "COM\xff";
    EXPECT_THROW(encode_record(r), std::invalid_argument);
    // Empty, bare sign, leading zero, negative zero, plus sign, fraction, leading space and a
    // trailing letter are each refused, so every accepted whole has one canonical spelling.
    for (const char* bad : {"", "-", "007", "-0", "+5", "1.5", " 1", "12a"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(encode_list({whole(bad)}), std::invalid_argument);
    }
    // A 3000-digit number is refused even though its digits are well formed, so the writer checks
    // length as well as form.
    EXPECT_THROW(encode_list({whole(std::string(3000, '9'))}), std::invalid_argument);
}

TEST(SettingsFile, ItemTextsAreWhatThePanelShows)
{
    EXPECT_EQ(item_text(text("COM3")), "COM3");
    EXPECT_EQ(item_text(whole("-12")), "-12");
    EXPECT_EQ(item_text(whole("123456789012345678901234567890")), "123456789012345678901234567890");
    // A whole-valued real keeps its ".0", and a small one uses a signed two-digit exponent.
    EXPECT_EQ(item_text(real(1.5)), "1.5");
    EXPECT_EQ(item_text(real(1.0)), "1.0");
    EXPECT_EQ(item_text(real(1e-05)), "1e-05");
    EXPECT_EQ(item_text(truth(true)), "True");
    EXPECT_EQ(item_text(truth(false)), "False");
}

TEST(SettingsFile, ConsoleLineQuotesTextsLikeTheReferenceRepr)
{
    struct Case {
        const char* text;
        const char* repr;
    };
    const Case cases[] = {
        {"COM3", "'COM3'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a'b\"c", "'a\\'b\"c'"},
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
        {"caf\xc3\xa9 \xe7\xab\xaf\xe5\x8f\xa3 \xf0\x9f\x98\x80",
         "'caf\xc3\xa9 \xe7\xab\xaf\xe5\x8f\xa3 \xf0\x9f\x98\x80'"},
        {"\xc2\x85\xc2\xa0\xc2\xad", "'\\x85\\xa0\\xad'"},  // C1 control, no-break space, soft hyphen
        {"\xe2\x80\xa8\xe2\x80\x8b", "'\\u2028\\u200b'"},   // line separator, zero width space
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},              // language tag
        {"\xee\x80\x80", "'\\ue000'"},                      // private use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(record_repr({text(c.text)}), std::string("[") + c.repr + "]");
    }
    // An empty list prints as "[]", and mixed items are joined by comma and space in their given
    // order.
    EXPECT_EQ(record_repr({}), "[]");
    EXPECT_EQ(record_repr({whole("-5"), real(-0.0), truth(true), text("x"), whole("12")}), "[-5, -0.0, True, 'x', 12]");
}
