// SPDX-License-Identifier: GPL-3.0-or-later
// What a settings file shows in the panel at start-up: which item goes to
// which field, and where filling stops. No Qt here: the window only assigns
// the texts and check states, in order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace panel {

// The panel's fields that a settings file fills, in the order it fills them.
// InvertTilt, InvertPan and LED are check boxes, the others line edits.
enum class PanelField : std::size_t {
    Port,
    MinTilt,
    MaxTilt,
    TiltSensivity,
    InvertTilt,
    MinPan,
    MaxPan,
    PanSensivity,
    InvertPan,
    CameraID,
    LED,
};
inline constexpr std::size_t panel_field_count = 11;

struct PanelFill {
    struct Field {
        std::string text;      // a line edit's text (UTF-8)
        bool checked = false;  // a check box's state
    };
    // In fill order; only the first `filled` are filled, the others keep
    // what the panel shows.
    std::array<Field, panel_field_count> fields;
    std::size_t filled = 0;

    const Field& operator[](PanelField field) const { return fields[static_cast<std::size_t>(field)]; }
    // Every field was filled; the record is then shown on the console.
    bool complete() const { return filled == panel_field_count; }
};

// The panel's fields for the items of a settings file. Item 0 is the port;
// then each axis from four items in a row (limit, limit, sensitivity,
// inversion), tilt from item 1 and pan from item 5; then the camera number
// and the light. An inverted axis holds its limits swapped, so when its
// inversion item counts as true its Min field gets the second limit and its
// Max field the first. Every item but the port and the three check states is
// shown as its text, whatever its kind. Filling stops at the first field
// whose item is missing or of the wrong kind (the port not a text, a check
// state not a truth value); the limits and sensitivity of an axis are filled
// only when its inversion item is there, and before it is checked. Items
// after the light are not used.
PanelFill panel_fill(const std::vector<settings::Item>& items);

}  // namespace panel
