// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's status line says, and why a Connect failed, as texts:
// plain C++, so that every case can be tried without a window.
#pragma once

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
};

// "not connected", "connecting", "tracking", "holding", "roaming", "manual",
// "paused", or the named state.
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

}  // namespace status_text
