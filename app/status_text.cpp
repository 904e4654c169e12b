// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/status_text.h"

#include <cmath>

namespace status_text {

namespace {
// Between the line's parts: a middle dot, in UTF-8.
const char kSeparator[] = " \xc2\xb7 ";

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
    return "What the board sent: \"" + f.received + "\"" + (f.received_cut ? " (and more)." : ".");
}

const char kFlash[] = "Flash the firmware (see \"The servo board\" in the README) and check that the board and the "
                      "line run at 115200 baud.";
}  // namespace

AimPhase classic_phase(bool face_detected, int empty_frame_number)
{
    if (face_detected)
        return AimPhase::Tracking;
    return empty_frame_number > 0 ? AimPhase::Holding : AimPhase::Roaming;
}

std::string state_name(const Situation& s)
{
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
        return "tracking";
    case AimPhase::Holding:
        return "holding";
    case AimPhase::Roaming:
        return "roaming";
    case AimPhase::Home:
        return "home";
    }
    return "holding";
}

bool stretched(int width, int height) { return width > 0 && height > 0 && width * 9 != height * 16; }

std::string status_line(const std::string& state, const std::string& reason, double fps, int width, int height)
{
    std::string line = state;
    // A state that is a whole sentence (an outcome the window reports) says
    // what matters itself; a reason follows the name of a state.
    if (!reason.empty() && (state.empty() || state.back() != '.'))
        line += ": " + reason;
    if (fps > 0)
        line += kSeparator + std::to_string(static_cast<long>(std::lround(fps))) + " fps";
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
    if (!started_) {
        started_ = true;
        window_start_ = seconds;
        passes_ = 0;
        return false;
    }
    ++passes_;
    const double elapsed = seconds - window_start_;
    if (elapsed < kWindowSeconds)
        return false;
    rate_ = passes_ / elapsed;
    window_start_ = seconds;
    passes_ = 0;
    return true;
}

void RateMeter::reset()
{
    started_ = false;
    passes_ = 0;
    rate_ = 0;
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
    return {port + " would not open", port + " could not be opened."};
}

}  // namespace status_text
