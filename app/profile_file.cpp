// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file's text.
#include "app/profile_file.h"

#include <array>
#include <cstddef>

#include "app/panel_numbers.h"
#include "settings/number_text.h"

namespace panel {

namespace {

const char* const kProfileNames[] = {"Classic", "Smooth"};
const char* const kFinderNames[] = {"Cascade", "Neural"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A value as a message quotes it: printable ASCII, and short.
std::string quoted(std::string_view value)
{
    constexpr std::size_t kShown = 32;
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size() && i < kShown; ++i)
        out += value[i] >= ' ' && value[i] <= '~' ? value[i] : '?';
    if (value.size() > kShown)
        out += "...";
    return out + "\"";
}

// One line of the file: its name, whether a file must hold it, and how its
// value is read (false, with what is wrong, when it cannot be used) and
// written. A line added in a later version is not required, so that a file
// written before it still reads, with the record's default in its place.
struct Line {
    const char* name;
    bool required;
    bool (*read)(std::string_view value, ProfileRecord& into, std::string* why);
    std::string (*write)(const ProfileRecord& from);
    // Written only when its value is not the default record's.
    bool only_when_set = false;
};

const std::array<Line, 3> kLines{{
    {"profile", true,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         for (const char* name : kProfileNames)
             if (same_ignoring_case(value, name)) {
                 into.profile = name;
                 return true;
             }
         *why = "profile " + quoted(value) + " is neither Classic nor Smooth";
         return false;
     },
     [](const ProfileRecord& from) { return from.profile; }},
    {"field_of_view", true,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         const auto degrees = parse_real(value);
         if (!degrees || !usable_field_of_view(*degrees)) {
             *why = "field_of_view " + quoted(value) + " is not a number of degrees from " +
                    std::to_string(kMinFieldOfView) + " to " + std::to_string(kMaxFieldOfView);
             return false;
         }
         into.field_of_view = *degrees;
         return true;
     },
     [](const ProfileRecord& from) { return settings::format_real(from.field_of_view); }},
    // Files of the cascade keep the bytes they had before the line was.
    {"finder", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         for (const char* name : kFinderNames)
             if (same_ignoring_case(value, name)) {
                 into.finder = name;
                 return true;
             }
         *why = "finder " + quoted(value) + " is neither Cascade nor Neural";
         return false;
     },
     [](const ProfileRecord& from) { return from.finder; }, true},
}};

}  // namespace

bool known_profile(std::string_view name)
{
    for (const char* known : kProfileNames)
        if (name == known)
            return true;
    return false;
}

bool known_finder(std::string_view name)
{
    for (const char* known : kFinderNames)
        if (name == known)
            return true;
    return false;
}

bool usable_field_of_view(double degrees) { return degrees >= kMinFieldOfView && degrees <= kMaxFieldOfView; }

std::string encode_profile(const ProfileRecord& record)
{
    std::string text;
    for (const Line& line : kLines)
        if (!line.only_when_set || line.write(record) != line.write(ProfileRecord{}))
            text += std::string(line.name) + "=" + line.write(record) + "\n";
    return text;
}

ProfileRead read_profile(std::string_view text)
{
    ProfileRead result;
    const auto fail = [&result](int number, const std::string& why) {
        result.error = (number > 0 ? "line " + std::to_string(number) + ": " : std::string()) + why;
        return result;
    };
    const std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom)
        text.remove_prefix(bom.size());

    ProfileRecord record;
    std::array<bool, kLines.size()> seen{};
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(number, quoted(line) + " is not name=value");
        const std::string_view name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        for (std::size_t i = 0; i < kLines.size(); ++i) {
            if (!same_ignoring_case(name, kLines[i].name))
                continue;
            if (seen[i])
                return fail(number, std::string("a second ") + kLines[i].name + " line");
            std::string why;
            if (!kLines[i].read(value, record, &why))
                return fail(number, why);
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < kLines.size(); ++i)
        if (kLines[i].required && !seen[i])
            return fail(0, std::string("no ") + kLines[i].name + " line");
    result.record = record;
    return result;
}

std::optional<ProfileRecord> decode_profile(std::string_view text) { return read_profile(text).record; }

}  // namespace panel
