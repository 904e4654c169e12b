// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, beside init.pkl: the profile
// chosen in the panel, the camera's field of view, the camera's delay and
// the servos' lag, and the Smooth profile's face finder, framing, speed,
// what it does after a loss and its home position. init.pkl keeps its
// eleven values as they are; these live here. Plain C++, no Qt.
//
// The file is text, one "name=value" line each, as the program writes it:
//   profile=Smooth
//   field_of_view=60
//   camera_delay=90.0
//   servo_lag=40.0
//   finder=Neural
//   framing=Head room
//   speed=Normal
//   after_loss=Go home
//   home_pan=97
//   home_tilt=84
// The delay and the lag (milliseconds) are written only when they are not
// the defaults, and so are the lines after them (the finder line only for
// a finder other than the cascade); a file without them (an older one) has
// the defaults.
// It is a file a person may edit, so the reader takes it as an editor may
// leave it: CRLF line ends, a UTF-8 byte order mark, blanks around names and
// values, names and profile names in any case, blank lines and "#" comments,
// no line end after the last line. Lines of other names are passed over, so
// a later version may add some; a line a file must hold is one that every
// version has written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

struct ProfileRecord {
    std::string profile = "Classic";  // "Classic" or "Smooth"
    double field_of_view = 60;        // horizontal, degrees
    // A typical USB camera hands a frame over about 70 ms after exposing
    // it; a hobby servo follows its pulse about 60 ms behind.
    double camera_delay = 70;        // milliseconds
    double servo_lag = 60;           // milliseconds, a time constant
    std::string finder = "Cascade";  // Smooth's face finder: "Cascade" or "Neural"
    // Smooth's choices, as the panel names them (see app/operator_choices.h
    // for why these are the defaults), and its home position (servo degrees).
    std::string framing = "Centre";     // "Centre" or "Head room"
    std::string speed = "Fast";         // "Slow", "Normal" or "Fast"
    std::string after_loss = "Roam";    // "Roam", "Go home" or "Hold"
    double home_pan = 90, home_tilt = 90;
    bool operator==(const ProfileRecord& other) const
    {
        return profile == other.profile && field_of_view == other.field_of_view && camera_delay == other.camera_delay &&
               servo_lag == other.servo_lag && finder == other.finder && framing == other.framing &&
               speed == other.speed && after_loss == other.after_loss && home_pan == other.home_pan &&
               home_tilt == other.home_tilt;
    }
};

// The profile names the panel offers, and whether a field of view can be
// used (from 1 to 179 degrees), or a camera delay or servo lag
// (milliseconds, from 0 to kLongestChainTime).
bool known_profile(std::string_view name);
bool known_finder(std::string_view name);
// The names of Smooth's choices, in the order the panel lists them.
const std::vector<const char*>& framing_names();
const std::vector<const char*>& speed_names();
const std::vector<const char*>& after_loss_names();
// Whether a home angle can be used (servo degrees, from 0 to 180).
bool usable_home_angle(double degrees);
bool usable_field_of_view(double degrees);
inline constexpr double kLongestChainTime = 1000;
bool usable_chain_time(double milliseconds);
// The least and greatest field of view in degrees, for the messages.
constexpr int kMinFieldOfView = 1;
constexpr int kMaxFieldOfView = 179;

std::string encode_profile(const ProfileRecord& record);

// What reading a profile file gave: the record, or what is wrong with the
// text ("line 2: field_of_view \"wide\" is not ...").
struct ProfileRead {
    std::optional<ProfileRecord> record;
    std::string error;
};
ProfileRead read_profile(std::string_view text);
// The record alone: nothing unless the text holds every line a file must
// hold, each once, with values that can be used.
std::optional<ProfileRecord> decode_profile(std::string_view text);

}  // namespace panel
