// SPDX-License-Identifier: GPL-3.0-or-later
// Which item of a settings file goes to which field of the panel.
#include "app/panel_fill.h"

#include <utility>

namespace panel {

namespace {

using settings::Item;

// Whether a stored value counts as true when choosing which field a limit
// goes to: anything but false, zero and the empty text.
bool truthy(const Item& item)
{
    switch (item.kind) {
    case Item::Kind::Truth:
        return item.truth;
    case Item::Kind::Whole:
        return item.text != "0";
    case Item::Kind::Real:
        return item.real != 0.0;
    case Item::Kind::Text:
        return !item.text.empty();
    }
    return false;
}

class Filler {
public:
    explicit Filler(const std::vector<Item>& items) : items_(items) {}

    // The port field takes item `index`. False when it is missing or not a text.
    bool port(std::size_t index)
    {
        if (index >= items_.size() || items_[index].kind != Item::Kind::Text)
            return false;
        at(PanelField::Port).text = items_[index].text;
        return true;
    }

    // Field `field` shows item `index` as text. False when it is missing.
    bool text(PanelField field, std::size_t index)
    {
        if (index >= items_.size())
            return false;
        at(field).text = settings::item_text(items_[index]);
        return true;
    }

    // Check box `field` takes item `index`. False when it is missing or not
    // a truth value.
    bool check(PanelField field, std::size_t index)
    {
        if (index >= items_.size() || items_[index].kind != Item::Kind::Truth)
            return false;
        at(field).checked = items_[index].truth;
        return true;
    }

    // One axis from four items in a row from `first`: the limits go back to
    // the fields they were typed in, then the sensitivity, then the check box.
    bool axis(PanelField min_field, PanelField max_field, PanelField sensitivity_field, PanelField invert_field,
              std::size_t first)
    {
        const std::size_t second = first + 1, sensitivity = first + 2, invert = first + 3;
        if (invert >= items_.size())
            return false;
        const bool swapped = truthy(items_[invert]);
        return text(min_field, swapped ? second : first) && text(max_field, swapped ? first : second) &&
               text(sensitivity_field, sensitivity) && check(invert_field, invert);
    }

    PanelFill done() { return std::move(fill_); }

private:
    // Fields are filled in their order, so each one filled extends the count.
    PanelFill::Field& at(PanelField field)
    {
        const auto index = static_cast<std::size_t>(field);
        fill_.filled = index + 1;
        return fill_.fields[index];
    }

    const std::vector<Item>& items_;
    PanelFill fill_;
};

}  // namespace

PanelFill panel_fill(const std::vector<Item>& items)
{
    Filler f(items);
    // Each step fills only when every step before it did.
    if (f.port(0) &&
        f.axis(PanelField::MinTilt, PanelField::MaxTilt, PanelField::TiltSensivity, PanelField::InvertTilt, 1) &&
        f.axis(PanelField::MinPan, PanelField::MaxPan, PanelField::PanSensivity, PanelField::InvertPan, 5) &&
        f.text(PanelField::CameraID, 9))
        f.check(PanelField::LED, 10);
    return f.done();
}

}  // namespace panel
