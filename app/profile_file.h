// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, beside init.pkl: the profile
// chosen in the panel, the camera's field of view and the Smooth profile's
// face finder. init.pkl keeps its eleven values as they are; these live
// here. Plain C++, no Qt.
//
// The file is text, one "name=value" line each:
//   profile=Smooth
//   field_of_view=60
//   finder=Neural
// The finder line is written only for a finder other than the cascade, and
// a file without it reads as the cascade. Lines of other names are passed
// over, so a later version may add some.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace panel {

struct ProfileRecord {
    std::string profile = "Classic";  // "Classic" or "Smooth"
    double field_of_view = 60;        // horizontal, degrees
    std::string finder = "Cascade";   // "Cascade" or "Neural"
    bool operator==(const ProfileRecord& other) const
    {
        return profile == other.profile && field_of_view == other.field_of_view && finder == other.finder;
    }
};

// The profile names the panel offers, and whether a field of view can be
// used (a real number above 0 and below 180 degrees).
bool known_profile(std::string_view name);
bool known_finder(std::string_view name);
bool usable_field_of_view(double degrees);

std::string encode_profile(const ProfileRecord& record);
// Nothing unless the text holds the profile and field of view lines, each
// exactly once, with a known profile and a usable field of view, and the
// finder line at most once with a known finder.
std::optional<ProfileRecord> decode_profile(std::string_view text);

}  // namespace panel
