// SPDX-License-Identifier: GPL-3.0-or-later
// What a settings file fills into the panel: which item goes to which
// field, and where filling stops.
#include "app/panel_fill.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace panel;
using namespace settings;

namespace {

// The filled fields as the panel shows them: a line edit's text, and "[x]"
// or "[ ]" for the three check boxes.
std::vector<std::string> shown(const PanelFill& fill)
{
    static const bool kCheckBox[panel_field_count] = {false, false, false, false, true, false,
                                                      false, false, true,  false, true};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < fill.filled && i < panel_field_count; ++i)
        out.push_back(kCheckBox[i] ? (fill.fields[i].checked ? "[x]" : "[ ]") : fill.fields[i].text);
    return out;
}

// A record with no inverted axis, as its file holds it.
const std::vector<Item> kStraight = {text("COM3"), whole("22"), whole("80"),  real(1.0),  truth(false), whole("80"),
                                     whole("100"), real(1.5),   truth(false), whole("0"), truth(true)};

std::vector<Item> first(std::size_t n, std::vector<Item> items = kStraight)
{
    items.resize(n);
    return items;
}

std::vector<Item> with(std::size_t index, Item item, std::vector<Item> items = kStraight)
{
    items[index] = std::move(item);
    return items;
}

std::vector<Item> from_file(const SettingsRecord& record)
{
    const auto items = decode_list(encode_record(record));
    EXPECT_TRUE(items);
    return items ? *items : std::vector<Item>{};
}

}  // namespace

TEST(PanelFill, ItemsGoToTheirFieldsUntilOneIsMissingOrOfTheWrongKind)
{
    const std::string huge = "123456789012345678901234567890";
    std::vector<Item> extra = kStraight;
    extra.push_back(text("spare"));
    extra.push_back(whole("7"));
    std::vector<Item> any_kind = kStraight;
    any_kind[1] = text("low");
    any_kind[2] = whole(huge);
    any_kind[3] = truth(true);
    any_kind[5] = real(0.25);
    any_kind[6] = real(1e-05);
    any_kind[7] = whole("-3");
    any_kind[9] = real(2.5);

    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"full record", kStraight, {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5", "[ ]", "0", "[x]"}},
        // Saved swapped, shown where typed: Min 30 and Max 70 for tilt,
        // Min 10 and Max 170 for pan.
        {"inverted axes as the program saves them",
         from_file({"COM7", 70, 30, 1.5, true, 170, 10, -2.0, true, 3, false}),
         {"COM7", "30", "70", "1.5", "[x]", "10", "170", "-2.0", "[x]", "3", "[ ]"}},
        {"only tilt inverted",
         with(4, truth(true)),
         {"COM3", "80", "22", "1.0", "[x]", "80", "100", "1.5", "[ ]", "0", "[x]"}},
        {"only pan inverted",
         with(8, truth(true)),
         {"COM3", "22", "80", "1.0", "[ ]", "100", "80", "1.5", "[x]", "0", "[x]"}},
        {"items after the light are not used",
         extra,
         {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5", "[ ]", "0", "[x]"}},
        {"any value shows as its text",
         any_kind,
         {"COM3", "low", huge, "True", "[ ]", "0.25", "1e-05", "-3", "[ ]", "2.5", "[x]"}},
        {"ten items: up to the camera number",
         first(10),
         {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5", "[ ]", "0"}},
        {"nine items: up to pan's check box", first(9), {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5", "[ ]"}},
        // Without its inversion item an axis's limits have no field to go to.
        {"eight items: pan not filled at all", first(8), {"COM3", "22", "80", "1.0", "[ ]"}},
        {"four items: tilt not filled at all", first(4), {"COM3"}},
        {"the port alone", first(1), {"COM3"}},
        {"empty list", {}, {}},
        {"item 0 a whole number", with(0, whole("5")), {}},
        {"item 0 a truth value", with(0, truth(true)), {}},
        // A limit goes by the truth of whatever stands at the inversion slot,
        // then the fill stops at the check box.
        {"item 4 a whole number", with(4, whole("1")), {"COM3", "80", "22", "1.0"}},
        {"item 8 a real", with(8, real(0.0)), {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5"}},
        {"item 10 a text", with(10, text("True")), {"COM3", "22", "80", "1.0", "[ ]", "80", "100", "1.5", "[ ]", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelFill fill = panel_fill(c.items);
        EXPECT_EQ(fill.filled, c.shown.size());
        EXPECT_EQ(shown(fill), c.shown);
        EXPECT_EQ(fill.complete(), c.shown.size() == panel_field_count);
    }
}

// At an axis's inversion slot, a value of another kind still decides where
// the limits go: false, zero and the empty text count as false, anything
// else as true. Only a truth value then fills the check box.
TEST(PanelFill, ValuesAtTheInversionSlotsCountAsTrueUnlessFalseZeroOrEmpty)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Item item;
        bool swapped;
    };
    const Case cases[] = {
        {"false", truth(false), false},      {"true", truth(true), true},
        {"whole 0", whole("0"), false},      {"whole 1", whole("1"), true},
        {"whole -1", whole("-1"), true},     {"huge whole", whole("-98765432109876543210987654321"), true},
        {"real 0.0", real(0.0), false},      {"real -0.0", real(-0.0), false},
        {"real 0.5", real(0.5), true},       {"real 5e-324", real(5e-324), true},
        {"real nan", real(nan), true},       {"real -inf", real(-inf), true},
        {"empty text", text(""), false},     {"text 0", text("0"), true},
        {"text False", text("False"), true},
    };
    struct Axis {
        const char* name;
        std::size_t slot;  // its inversion item, and the field of its check box
        PanelField min, max;
        const char *first, *second;  // its limits in kStraight
    };
    const Axis axes[] = {
        {"tilt", 4, PanelField::MinTilt, PanelField::MaxTilt, "22", "80"},
        {"pan", 8, PanelField::MinPan, PanelField::MaxPan, "80", "100"},
    };
    for (const Axis& axis : axes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(axis.name) + ", " + c.name);
            const PanelFill fill = panel_fill(with(axis.slot, c.item));
            EXPECT_EQ(fill[axis.min].text, c.swapped ? axis.second : axis.first);
            EXPECT_EQ(fill[axis.max].text, c.swapped ? axis.first : axis.second);
            if (c.item.kind == Item::Kind::Truth) {
                EXPECT_EQ(fill.filled, panel_field_count);
                EXPECT_EQ(fill.fields[axis.slot].checked, c.swapped);
            } else {
                EXPECT_EQ(fill.filled, axis.slot);
            }
        }
    }
}
