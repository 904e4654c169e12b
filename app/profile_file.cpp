// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file's text.
#include "app/profile_file.h"

#include "app/panel_numbers.h"
#include "settings/number_text.h"

namespace panel {

bool known_profile(std::string_view name) { return name == "Classic" || name == "Smooth"; }

bool usable_field_of_view(double degrees) { return degrees > 0 && degrees < 180; }

bool usable_chain_time(double milliseconds) { return milliseconds >= 0 && milliseconds <= kLongestChainTime; }

std::string encode_profile(const ProfileRecord& record)
{
    std::string text =
        "profile=" + record.profile + "\nfield_of_view=" + settings::format_real(record.field_of_view) + "\n";
    const ProfileRecord defaults;
    if (record.camera_delay != defaults.camera_delay)
        text += "camera_delay=" + settings::format_real(record.camera_delay) + "\n";
    if (record.servo_lag != defaults.servo_lag)
        text += "servo_lag=" + settings::format_real(record.servo_lag) + "\n";
    return text;
}

std::optional<ProfileRecord> decode_profile(std::string_view text)
{
    ProfileRecord record;
    bool have_profile = false, have_fov = false, have_delay = false, have_lag = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;  // cut short: every line ends
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == "profile") {
            if (have_profile || !known_profile(value))
                return std::nullopt;
            record.profile = std::string(value);
            have_profile = true;
        } else if (name == "field_of_view") {
            const auto degrees = parse_real(value);
            if (have_fov || !degrees || !usable_field_of_view(*degrees))
                return std::nullopt;
            record.field_of_view = *degrees;
            have_fov = true;
        } else if (name == "camera_delay" || name == "servo_lag") {
            const bool delay = name == "camera_delay";
            bool& have = delay ? have_delay : have_lag;
            const auto milliseconds = parse_real(value);
            if (have || !milliseconds || !usable_chain_time(*milliseconds))
                return std::nullopt;
            (delay ? record.camera_delay : record.servo_lag) = *milliseconds;
            have = true;
        }
    }
    if (!have_profile || !have_fov)
        return std::nullopt;
    return record;
}

}  // namespace panel
