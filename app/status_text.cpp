// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/status_text.h"

#include <cmath>

#include "settings/utf8.h"

namespace status_text {

namespace {
// Between the line's parts: a middle dot, in UTF-8.
const char kSeparator[] = " \xc2\xb7 ";

// Puts ", " only between names: {"a", "b"} gives "a, b", and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

// The port's own words after "could not be opened", or nothing.
std::string own_words(const ConnectFailure& f) { return f.port_error.empty() ? std::string() : ": " + f.port_error; }

std::string what_was_sent(const ConnectFailure& f)
{
    if (f.received.empty())
        return "The board sent nothing.";
    // received_cut adds "(and more)" so the reader knows the quoted bytes stop short of what came.
    return "What the board sent: \"" + f.received + "\"" + (f.received_cut ? " (and more)." : ".");
}

// Shared by the three faults that point at the firmware or the baud rate: NoAnswer, BadByte and
// TooLong.
const char kFlash[] = "Flash the firmware (see \"Wire and flash the board\" in the README) and check that the board "
                      "and the line run at 115200 baud.";
}  // namespace

AimPhase classic_phase(bool face_detected, int empty_frame_number)
{
    if (face_detected)
        return AimPhase::Tracking;
    // A count above 0 means hold frames remain, and 0 or less means the hold ran out. This law
    // never gives Home.
    return empty_frame_number > 0 ? AimPhase::Holding : AimPhase::Roaming;
}

std::string state_name(const Situation& s)
{
    // The checks run in order of precedence. A named state wins, then connecting, then paused, so
    // a paused window reads "paused" whether it is connected or not. The aim phase speaks only for
    // a connected, unpaused, automatic window.
    if (!s.named.empty())
        return s.named;
    if (s.connecting)
        return "connecting";
    if (s.paused)
        return "paused";
    if (!s.connected)
        return "not connected";
    if (s.manual)
        return "manual";
    switch (s.aim) {
    case AimPhase::Tracking:
        return s.faces_in_view > 1 ? "tracking 1 of " + std::to_string(s.faces_in_view) : "tracking";
    case AimPhase::Holding:
        return "holding";
    case AimPhase::Roaming:
        return "roaming";
    case AimPhase::Home:
        return "home";
    }
    return "holding";
}

// Compares cross products instead of dividing. 1920x1080 gives 17280 on both sides and is not
// stretched, while 640x480 gives 5760 against 7680 and is. A size of 0 or less is never called
// stretched.
bool stretched(int width, int height) { return width > 0 && height > 0 && width * 9 != height * 16; }

std::string status_line(const std::string& state, const std::string& reason, double fps, int width, int height)
{
    std::string line = state;
    // A state that is a whole sentence (an outcome the window reports) says
    // what matters itself; a reason follows the name of a state.
    if (!reason.empty() && (state.empty() || state.back() != '.'))
        line += ": " + reason;
    // The rate is rounded to a whole number, so 29.6 shows as 30 fps.
    if (fps > 0)
        line += kSeparator + std::to_string(static_cast<long>(std::lround(fps))) + " fps";
    // A zero on either side shows "no picture", even when the other side is -1. Only a negative
    // width with a nonzero height leaves the size out.
    if (width == 0 || height == 0) {
        line += kSeparator + std::string("no picture");
    } else if (width > 0) {
        line += kSeparator + std::string("camera ") + std::to_string(width) + "x" + std::to_string(height);
        if (stretched(width, height))
            line += ", stretched";
    }
    return line;
}

bool RateMeter::pass(double seconds)
{
    // The first pass only opens the window and is not counted, because a rate needs a span of time
    // before it.
    if (!started_) {
        started_ = true;
        window_start_ = seconds;
        passes_ = 0;
        return false;
    }
    // Every later pass counts, including the one that closes the window. Passes every 0.1 s from a
    // start at 0 make 5 by 0.5 s, so the rate is 5 / 0.5 = 10.
    ++passes_;
    const double elapsed = seconds - window_start_;
    if (elapsed < kWindowSeconds)
        return false;
    rate_ = passes_ / elapsed;
    // The closing pass starts the next window with a count of 0, so no pass is counted in two
    // windows.
    window_start_ = seconds;
    passes_ = 0;
    return true;
}

void RateMeter::reset()
{
    // window_start_ is left as it is, because the next pass sets it while started_ is false.
    started_ = false;
    passes_ = 0;
    rate_ = 0;
}

namespace {
// Characters that do not show as themselves: controls, the bidirectional
// controls and other invisible format characters, line and paragraph
// separators, and the tag characters.
bool hidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) ||
           c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f);
}

std::string hex(unsigned long value, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    // Fills from the last digit backwards, one nibble at a time, so hex(0x1b, 2) is "1b". Bits
    // beyond the digits asked for are dropped.
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kHex[value & 15];
    return text;
}

// The text as shown characters, each an escape or the character's own
// bytes; line ends kept as they are when `keep_lines`.
std::vector<std::string> shown_pieces(const std::string& text, bool keep_lines)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = at;
        char32_t c = 0;
        // Only the offending byte is escaped, and the scan moves on by one byte, so the text after
        // it is still read as characters.
        if (!settings::detail::next_utf8(text, next, c)) {
            // A byte that does not begin a well-formed character.
            pieces.push_back("\\x" + hex(static_cast<unsigned char>(text[at]), 2));
            ++at;
            continue;
        }
        if (keep_lines && c == '\n')
            pieces.push_back("\n");
        else if (!hidden(c))
            pieces.push_back(text.substr(at, next - at));
        else if (c < 0x100)
            pieces.push_back("\\x" + hex(c, 2));
        else if (c < 0x10000)
            pieces.push_back("\\u" + hex(c, 4));
        else
            pieces.push_back("\\U" + hex(c, 8));
        at = next;
    }
    return pieces;
}

std::size_t shown_length(const std::vector<std::string>& pieces, std::size_t from, std::size_t to)
{
    std::size_t length = 0;
    for (std::size_t i = from; i < to; ++i)
        length += pieces[i][0] == '\\' ? pieces[i].size() : 1;
    return length;
}
}  // namespace

std::string shown_name(const std::string& name, std::size_t max_chars, bool* shortened)
{
    const std::vector<std::string> pieces = shown_pieces(name, false);
    const bool cut = shown_length(pieces, 0, pieces.size()) > max_chars;
    if (shortened)
        *shortened = cut;
    std::string shown;
    if (!cut) {
        for (const std::string& piece : pieces)
            shown += piece;
        return shown;
    }
    // The start and the end, about half the room each, around an ellipsis.
    const std::size_t room = max_chars > 1 ? max_chars - 1 : 0;
    // room is max_chars less one place for the ellipsis. The head grows while it fits in half the
    // room, rounded up: with 10 plain characters and max_chars 5, room is 4 and the head holds 2.
    std::size_t head = 0;
    while (head < pieces.size() && shown_length(pieces, 0, head + 1) <= (room + 1) / 2)
        ++head;
    std::size_t tail = pieces.size();
    // Whole pieces are added or dropped, so an escape that will not fit is left out and the result
    // may be shorter than max_chars. In the example the tail takes 2, giving "ab", the ellipsis,
    // then "ij". With max_chars 0 or 1 only the ellipsis remains.
    while (tail > head && shown_length(pieces, 0, head) + shown_length(pieces, tail - 1, pieces.size()) <= room)
        --tail;
    for (std::size_t i = 0; i < head; ++i)
        shown += pieces[i];
    shown += "\xe2\x80\xa6";
    for (std::size_t i = tail; i < pieces.size(); ++i)
        shown += pieces[i];
    return shown;
}

std::string shown_text(const std::string& text)
{
    std::string shown;
    for (const std::string& piece : shown_pieces(text, true))
        shown += piece;
    return shown;
}

std::string short_state(const std::string& text)
{
    // Ends at the first colon or the first ". ", whichever comes earlier. If neither is found the
    // whole text is kept; trailing dots and spaces then go, so "Calibrated." gives "Calibrated".
    std::size_t end = text.find(':');
    const std::size_t sentence = text.find(". ");
    if (sentence < end)
        end = sentence;
    std::string state = text.substr(0, end);
    while (!state.empty() && (state.back() == '.' || state.back() == ' '))
        state.pop_back();
    // If nothing is left, as for a text starting with a colon, the whole text is returned rather
    // than an empty state.
    return state.empty() ? text : state;
}

FailureText describe(const ConnectFailure& f)
{
    const std::string& port = f.port;
    const std::string seconds = std::to_string(f.handshake_seconds) + " s";
    switch (f.fault) {
    case ConnectFault::PermissionDenied:
        return {port + ": permission denied, join dialout",
                port + " could not be opened" + own_words(f) +
                    ".\nYour user may not open this port. Join the group that owns it, dialout on Debian "
                    "(sudo usermod -aG dialout $USER), then log out and in again."};
    case ConnectFault::PortBusy:
        return {port + " is held by another program",
                port + " could not be opened" + own_words(f) +
                    ".\nAnother program (a serial monitor, say) holds the port: close it and press Connect again."};
    case ConnectFault::NoSuchPort:
        // When the machine lists no serial port, the detail says to plug the board in instead of
        // naming ports.
        return {"no port " + port,
                port + " could not be opened" + own_words(f) + ".\nThere is no port of that name. " +
                    (f.ports_present.empty() ? std::string("No serial port is present: plug the board in and "
                                                           "check its cable.")
                                             : "Ports present: " + joined(f.ports_present) + ".")};
    case ConnectFault::NotOpened:
        return {port + " would not open" + own_words(f),
                port + " could not be opened or set up" + own_words(f) +
                    ".\nCheck that it is the board's serial port (the port field lists the ports present)."};
    case ConnectFault::NoAnswer:
        return {port + " did not answer: flash the firmware", "The board on " + port +
                                                                  " did not say it was ready within " + seconds +
                                                                  ".\n" + kFlash + "\n" + what_was_sent(f)};
    case ConnectFault::BadByte:
        return {port + " sent garbled bytes: check the baud rate",
                "The board on " + port +
                    " sent a byte of 128 or more inside a frame, which the firmware never sends: the line runs at "
                    "another baud rate, or the board runs another program.\n" +
                    kFlash + "\n" + what_was_sent(f)};
    case ConnectFault::TooLong:
        return {port + " sent garbled frames: check the baud rate",
                "The board on " + port +
                    " sent a frame longer than any the firmware sends: the line runs at another baud rate, or the "
                    "board runs another program.\n" +
                    kFlash + "\n" + what_was_sent(f)};
    case ConnectFault::PortFailed:
        return {port + " failed" + own_words(f),
                "The port failed during the handshake" + own_words(f) +
                    ".\nThe board may have been unplugged: check the cable, plug it back in and press Connect."};
    }
    // Reached only for a fault value outside the enum's named members.
    return {port + " would not open", port + " could not be opened."};
}

}  // namespace status_text
