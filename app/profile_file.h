// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, beside init.pkl: the profile
// chosen in the panel, the camera's field of view and the Smooth profile's
// face finder. init.pkl keeps its eleven values as they are; these live
// here. Plain C++, no Qt.
//
// The file is text, one "name=value" line each, as the program writes it:
//   profile=Smooth
//   field_of_view=60
//   finder=Neural
// The finder line is written only for a finder other than the cascade, and
// a file without it reads as the cascade.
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

namespace panel {

struct ProfileRecord {
    std::string profile = "Classic";  // "Classic" or "Smooth"
    double field_of_view = 60;        // horizontal, degrees
    std::string finder = "Cascade";   // Smooth's face finder: "Cascade" or "Neural"
    bool operator==(const ProfileRecord& other) const
    {
        return profile == other.profile && field_of_view == other.field_of_view && finder == other.finder;
    }
};

// The profile names the panel offers, and whether a field of view can be
// used (from 1 to 179 degrees).
bool known_profile(std::string_view name);
bool known_finder(std::string_view name);
bool usable_field_of_view(double degrees);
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
