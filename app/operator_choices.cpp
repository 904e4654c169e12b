// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/operator_choices.h"

#include <cmath>
#include <cstdio>

namespace operator_choices {

namespace {

// The panel lists each choice's names in the order of the law's enum.
template <class E>
E named(const std::vector<const char*>& names, const std::string& name, E fallback)
{
    // The position of the matching name becomes the enum value. An unknown or empty name gives the
    // fallback, so a record holding an unlisted framing reads as Centre.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<E>(i);
    return fallback;
}

template <class E>
const char* name_in(const std::vector<const char*>& names, E value)
{
    const auto i = static_cast<std::size_t>(value);
    // A value past the end of the list gives the first name.
    return i < names.size() ? names[i] : names.front();
}

}  // namespace

aim::Framing framing_named(const std::string& name)
{
    return named(panel::framing_names(), name, aim::Framing::Centre);
}
aim::Speed speed_named(const std::string& name) { return named(panel::speed_names(), name, aim::Speed::Fast); }
aim::AfterLoss after_loss_named(const std::string& name)
{
    return named(panel::after_loss_names(), name, aim::AfterLoss::Roam);
}
const char* name_of(aim::Framing framing) { return name_in(panel::framing_names(), framing); }
const char* name_of(aim::Speed speed) { return name_in(panel::speed_names(), speed); }
const char* name_of(aim::AfterLoss after_loss) { return name_in(panel::after_loss_names(), after_loss); }

// Only these five fields change; the rest of the settings keep what the caller passed in. Speed is
// stored as its numeric cap.
aim::SmoothSettings with_record(aim::SmoothSettings settings, const panel::ProfileRecord& record)
{
    settings.framing = framing_named(record.framing);
    settings.speed_cap = aim::speed_cap_of(speed_named(record.speed));
    settings.after_loss = after_loss_named(record.after_loss);
    settings.home_pan = record.home_pan;
    settings.home_tilt = record.home_tilt;
    return settings;
}

void into_record(const aim::SmoothSettings& settings, panel::ProfileRecord& record)
{
    record.framing = name_of(settings.framing);
    // Maps the cap back to a name. A cap that matches none of the three speeds keeps the default
    // record's speed; if two speeds shared a cap, the later one in the loop would win.
    record.speed = panel::ProfileRecord{}.speed;
    for (const aim::Speed speed : {aim::Speed::Slow, aim::Speed::Normal, aim::Speed::Fast})
        if (aim::speed_cap_of(speed) == settings.speed_cap)
            record.speed = name_of(speed);
    record.after_loss = name_of(settings.after_loss);
    record.home_pan = settings.home_pan;
    record.home_tilt = settings.home_tilt;
}

std::string speed_tip(aim::Speed speed)
{
    char tip[120];
    // %g prints a whole cap such as 90 without trailing zeros; snprintf cuts the text to fit the
    // 120-byte buffer.
    std::snprintf(tip, sizeof tip, "At most %g degrees a second on each axis (or the mount's own top speed, if lower)",
                  aim::speed_cap_of(speed));
    return tip;
}

// Returns the index of the face under the point, or -1 when there is none or any size is empty.
int face_at(double x, double y, cv::Size shown, cv::Size frame, const std::vector<cv::Rect>& faces)
{
    if (shown.width <= 0 || shown.height <= 0 || frame.width <= 0 || frame.height <= 0)
        return -1;
    // The picture is the frame stretched to the label: back to its pixels.
    const double fx = x * frame.width / shown.width, fy = y * frame.height / shown.height;
    int found = -1;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect& r = faces[i];
        // Each rectangle is half-open: its right and bottom edges fall outside it.
        if (fx < r.x || fy < r.y || fx >= r.x + r.width || fy >= r.y + r.height)
            continue;
        // Where faces overlap, the smallest one is chosen; on equal areas the earlier one is kept.
        if (found < 0 || r.area() < faces[static_cast<std::size_t>(found)].area())
            found = static_cast<int>(i);
    }
    return found;
}

}  // namespace operator_choices
