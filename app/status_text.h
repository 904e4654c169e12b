// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's status line says, and why a Connect failed, as texts:
// plain C++, so that every case can be tried without a window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace status_text {

// Where automatic aiming stands on the last frame it looked at.
enum class AimPhase {
    Tracking,  // a face in the frame
    Holding,   // no face: the targets hold still while the hold counter runs down
    Roaming,   // no face, the hold run out: the mount roams between the limits
    Home,      // no face, the hold run out: the mount goes home and waits there (Smooth's choice)
};

// The classic law's phase, from its state: a face in the last frame, and the
// frames of holding left.
AimPhase classic_phase(bool face_detected, int empty_frame_number);

// What the window is doing, as the status line's first word decides it.
struct Situation {
    std::string named;  // a state other code has put the window in ("calibrating"); wins when set
    bool connecting = false;
    bool connected = false;
    bool paused = false;
    bool manual = false;
    AimPhase aim = AimPhase::Holding;
    // Faces in the last frame looked at, where the law follows one of
    // several (Smooth); 0 where it does not say.
    int faces_in_view = 0;
};

// "not connected", "connecting", "tracking" ("tracking 1 of 2" with more
// than one face in view), "holding", "roaming", "home", "manual", "paused",
// or the named state.
std::string state_name(const Situation& situation);

// Whether a picture of this size is not 16:9, and so stretched to the
// window's 960x540.
bool stretched(int width, int height);

// The whole line: the state, then what follows it after a colon (a failed
// Connect's reason; none after a state that ends a sentence), the loop's rate (frames per second; left out when not
// above 0) and the size the camera delivers (left out when width is -1;
// "no picture" when 0).
std::string status_line(const std::string& state, const std::string& reason, double fps, int width, int height);

// Passes per second over the last half second or more. `pass` takes the
// time of each pass in seconds, from any fixed origin.
class RateMeter {
public:
    static constexpr double kWindowSeconds = 0.5;

    // True when the rate has just been measured anew.
    bool pass(double seconds);
    // The last measured rate; 0 before the first measurement.
    double rate() const { return rate_; }
    // Starts over, as after a pause: the next passes measure afresh.
    void reset();

private:
    bool started_ = false;
    double window_start_ = 0;
    int passes_ = 0;
    double rate_ = 0;
};

// Why a Connect failed, as the link saw it.
enum class ConnectFault {
    PermissionDenied,  // the port may not be opened by this user
    PortBusy,          // another program holds the port
    NoSuchPort,        // no device of that name
    NotOpened,         // it would not open or set up for another reason
    NoAnswer,          // no ready frame within the handshake's time
    BadByte,           // a byte of 128 or more inside a frame
    TooLong,           // a frame longer than the link takes
    PortFailed,        // the port failed during the handshake (unplugged, hung up)
};

struct ConnectFailure {
    ConnectFault fault = ConnectFault::NotOpened;
    std::string port;
    std::string port_error;                  // the serial port's own words, if any
    std::string received;                    // what the board sent, printable (as on the console)
    bool received_cut = false;               // more came than `received` holds
    int handshake_seconds = 5;               // how long the board was given
    std::vector<std::string> ports_present;  // the serial ports this machine lists
};

struct FailureText {
    std::string brief;   // for the status line, after "not connected: "
    std::string detail;  // the reason and the next step, for the tool tip
};

FailureText describe(const ConnectFailure& failure);

// --- Texts from outside ------------------------------------------------------
// A port's or a file's name comes from the user, a link or a settings file,
// and may hold anything. Shown, every character that would not show as
// itself becomes an escape: control characters as \xHH (\x1b), the
// bidirectional controls that reorder what follows them and the other
// invisible format characters, and the line and paragraph separators, as
// \uHHHH (\u202e); a byte that is not UTF-8 as \xHH. Everything else,
// backslashes and angle brackets included, stays as it is (the window shows
// these texts as plain text).

// The longest name a label shows whole, in shown characters.
inline constexpr std::size_t kShownNameChars = 64;

// A name as a label shows it: escaped, and when longer than `max_chars`
// shown characters, cut in the middle at an ellipsis (never inside an
// escape). `shortened`, when given, tells whether it was cut.
std::string shown_name(const std::string& name, std::size_t max_chars = kShownNameChars, bool* shortened = nullptr);

// A whole message as a label shows it: escaped as a name is, its line ends
// kept, nothing cut.
std::string shown_text(const std::string& text);

// What the status line says while a longer text it was given (Calibrate's
// outcome) stands whole in the window's message area: its words up to the
// first colon or the end of its first sentence ("Calibration refused").
std::string short_state(const std::string& text);

}  // namespace status_text
