// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, beside init.pkl: the profile
// chosen in the panel, the camera's field of view, and the camera's delay
// and the servos' lag. init.pkl keeps its eleven values as they are; these
// live here. Plain C++, no Qt.
//
// The file is text, one "name=value" line each:
//   profile=Smooth
//   field_of_view=60
//   camera_delay=90.0
//   servo_lag=40.0
// The delay and the lag (milliseconds) are written only when they are not
// the defaults, and a file without them (an older one) has the defaults.
// Lines of other names are passed over, so a later version may add some.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace panel {

struct ProfileRecord {
    std::string profile = "Classic";  // "Classic" or "Smooth"
    double field_of_view = 60;        // horizontal, degrees
    // A typical USB camera hands a frame over about 70 ms after exposing
    // it; a hobby servo follows its pulse about 60 ms behind.
    double camera_delay = 70;  // milliseconds
    double servo_lag = 60;     // milliseconds, a time constant
    bool operator==(const ProfileRecord& other) const
    {
        return profile == other.profile && field_of_view == other.field_of_view && camera_delay == other.camera_delay &&
               servo_lag == other.servo_lag;
    }
};

// The profile names the panel offers, and whether a field of view can be
// used (a real number above 0 and below 180 degrees), or a camera delay or
// servo lag (milliseconds, from 0 to kLongestChainTime).
bool known_profile(std::string_view name);
bool usable_field_of_view(double degrees);
inline constexpr double kLongestChainTime = 1000;
bool usable_chain_time(double milliseconds);

std::string encode_profile(const ProfileRecord& record);
// Nothing unless the text holds the profile and field of view lines, each
// exactly once, with a known profile and a usable field of view, and the
// delay and lag lines at most once each, with usable times.
std::optional<ProfileRecord> decode_profile(std::string_view text);

}  // namespace panel
