// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file's text.
#include "app/profile_file.h"

#include <array>
#include <cstddef>

#include "app/panel_numbers.h"
#include "settings/number_text.h"

namespace panel {

namespace {

// Each list holds the canonical spelling. The readers match a value against it in any case but
// store the list's own text, so "smooth" is stored as "Smooth", which then passes the exact check
// in known_profile.
const char* const kProfileNames[] = {"Classic", "Smooth"};
const char* const kFinderNames[] = {"Cascade", "Neural"};

// Folds only ASCII capitals. Every other byte, including the bytes of non-ASCII characters, is
// compared exactly as it is.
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

// Strips only spaces and tabs, and only at the ends, so "Head room" keeps its inner space.
// read_profile removes a line's carriage return before calling this.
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
    // Shows at most 32 characters: a 40-character value gives its first 32, then "...". Any byte
    // outside space to tilde, whether a control or part of a non-ASCII character, shows as '?'. So
    // a message never carries what an editor leaves invisible.
    constexpr std::size_t kShown = 32;
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size() && i < kShown; ++i)
        out += value[i] >= ' ' && value[i] <= '~' ? value[i] : '?';
    if (value.size() > kShown)
        out += "...";
    return out + "\"";
}

// A camera delay or servo lag line's milliseconds.
bool read_chain_time(const char* name, std::string_view value, double& into, std::string* why)
{
    const auto milliseconds = parse_real(value);
    // Text that is not a number and a number outside 0 to kLongestChainTime get the same message,
    // e.g. camera_delay "fast" is not a number of milliseconds from 0 to 1000. `into` is left
    // untouched on failure.
    if (!milliseconds || !usable_chain_time(*milliseconds)) {
        *why = std::string(name) + " " + quoted(value) + " is not a number of milliseconds from 0 to " +
               std::to_string(static_cast<int>(kLongestChainTime));
        return false;
    }
    into = *milliseconds;
    return true;
}

// A line whose value is one of `names`, in any case, into `into`.
bool read_choice(const char* line, const std::vector<const char*>& names, std::string_view value, std::string& into,
                 std::string* why)
{
    // On a match the record takes the list's spelling, not the file's, so "fast" is stored as
    // "Fast".
    for (const char* name : names)
        if (same_ignoring_case(value, name)) {
            into = name;
            return true;
        }
    // Builds the list as prose: commas between names, " or " before the last. {"Slow", "Normal",
    // "Fast"} gives "Slow, Normal or Fast", and two names give "Centre or Head room".
    std::string known;
    for (std::size_t i = 0; i < names.size(); ++i)
        known += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    *why = std::string(line) + " " + quoted(value) + " is not " + known;
    return false;
}

// A home angle line's degrees.
bool read_home_angle(const char* name, std::string_view value, double& into, std::string* why)
{
    const auto degrees = parse_real(value);
    // On failure `into` keeps its value. In read_profile that is the default record's 90, since a
    // second line of the same name is refused before it is read.
    if (!degrees || !usable_home_angle(*degrees)) {
        *why = std::string(name) + " " + quoted(value) + " is not a number of degrees from 0 to 180";
        return false;
    }
    into = *degrees;
    return true;
}

// One line of the file: its name, whether a file must hold it, and how its
// value is read (false, with what is wrong, when it cannot be used) and
// written. A line added in a later version is not required, so that a file
// written before it still reads, with the record's default in its place.
struct Line {
    const char* name;
    bool required;
    // Fills only its own field of the record, and only on success; otherwise it sets *why.
    // read_profile's only call passes a string, so why is never null there.
    bool (*read)(std::string_view value, ProfileRecord& into, std::string* why);
    // Gives the text written after "name=". encode_profile also calls it on a default record to
    // decide whether to leave out an only_when_set line.
    std::string (*write)(const ProfileRecord& from);
    // Written only when its value is not the default record's.
    bool only_when_set = false;
};

// The order here is the order in which lines are written. Each entry's index is also its slot in
// read_profile's `seen` array.
const std::array<Line, 10> kLines{{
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
    // The camera's delay and the servos' lag: files without them (older
    // ones) have the defaults, and the defaults are not written.
    {"camera_delay", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_chain_time("camera_delay", value, into.camera_delay, why);
     },
     [](const ProfileRecord& from) { return settings::format_real(from.camera_delay); }, true},
    {"servo_lag", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_chain_time("servo_lag", value, into.servo_lag, why);
     },
     [](const ProfileRecord& from) { return settings::format_real(from.servo_lag); }, true},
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
    // Smooth's choices and home: files from before them read with the
    // defaults, and the defaults are not written.
    {"framing", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         // The name lists are the panel's own, so a choice added there is read here under the same
         // spelling.
         return read_choice("framing", framing_names(), value, into.framing, why);
     },
     [](const ProfileRecord& from) { return from.framing; }, true},
    {"speed", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_choice("speed", speed_names(), value, into.speed, why);
     },
     [](const ProfileRecord& from) { return from.speed; }, true},
    {"after_loss", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_choice("after_loss", after_loss_names(), value, into.after_loss, why);
     },
     [](const ProfileRecord& from) { return from.after_loss; }, true},
    {"home_pan", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_home_angle("home_pan", value, into.home_pan, why);
     },
     [](const ProfileRecord& from) { return settings::format_real(from.home_pan); }, true},
    {"home_tilt", false,
     [](std::string_view value, ProfileRecord& into, std::string* why) {
         return read_home_angle("home_tilt", value, into.home_tilt, why);
     },
     [](const ProfileRecord& from) { return settings::format_real(from.home_tilt); }, true},
}};

}  // namespace

bool known_profile(std::string_view name)
{
    // An exact comparison: unlike the file reader this is case-sensitive, so "smooth" is not known
    // here.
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

const std::vector<const char*>& framing_names()
{
    static const std::vector<const char*> names{"Centre", "Head room"};
    return names;
}

const std::vector<const char*>& speed_names()
{
    static const std::vector<const char*> names{"Slow", "Normal", "Fast"};
    return names;
}

const std::vector<const char*>& after_loss_names()
{
    static const std::vector<const char*> names{"Roam", "Go home", "Hold"};
    return names;
}

// Both bounds are inclusive. A NaN fails both comparisons and so is never usable; the same holds
// for the two checks below.
bool usable_home_angle(double degrees) { return degrees >= 0 && degrees <= 180; }

bool usable_field_of_view(double degrees) { return degrees >= kMinFieldOfView && degrees <= kMaxFieldOfView; }

bool usable_chain_time(double milliseconds) { return milliseconds >= 0 && milliseconds <= kLongestChainTime; }

std::string encode_profile(const ProfileRecord& record)
{
    std::string text;
    // An only_when_set line is compared by its written text with a default record's. camera_delay
    // 70 writes nothing, while 90 writes its line. Every written line ends in "\n", the last
    // included.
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
    // A UTF-8 byte order mark is skipped only at the very start of the text.
    const std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom)
        text.remove_prefix(bom.size());

    ProfileRecord record;
    // seen[i] marks that kLines[i] was read. It is used to refuse a second line of that name and,
    // at the end, to check the required lines.
    std::array<bool, kLines.size()> seen{};
    // number counts every physical line, blanks and comments included, so the "line N: " in a
    // message matches what an editor shows.
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline, the rest of the text is the last line, and removing all of it ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only one carriage return is removed (the one a CRLF line end leaves), and this happens
        // before the blanks are trimmed.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(number, quoted(line) + " is not name=value");
        const std::string_view name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        // A name that matches no entry, an empty one included, falls through this loop, and the
        // line is passed over.
        for (std::size_t i = 0; i < kLines.size(); ++i) {
            if (!same_ignoring_case(name, kLines[i].name))
                continue;
            // The check comes before reading, so the first value given for a name is never
            // overwritten.
            if (seen[i])
                return fail(number, std::string("a second ") + kLines[i].name + " line");
            std::string why;
            // The first bad line ends the read: no record is returned and later lines are not
            // looked at.
            if (!kLines[i].read(value, record, &why))
                return fail(number, why);
            seen[i] = true;
        }
    }
    // Required lines are checked only once the whole text is read. These messages pass number 0
    // and so carry no "line N: " prefix, e.g. "no profile line".
    for (std::size_t i = 0; i < kLines.size(); ++i)
        if (kLines[i].required && !seen[i])
            return fail(0, std::string("no ") + kLines[i].name + " line");
    result.record = record;
    return result;
}

std::optional<ProfileRecord> decode_profile(std::string_view text) { return read_profile(text).record; }

}  // namespace panel
