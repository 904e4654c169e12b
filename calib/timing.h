// SPDX-License-Identifier: GPL-3.0-or-later
// How late the camera's picture is and how slowly the servo follows, from
// the moves of a calibration: the angles the board held and when it took
// them, and how far the picture had followed on each frame. The model is
// that of the tracker's own servo estimate: the camera's direction follows
// the held angle through a first-order lag, and a frame read at time t
// shows the direction at t - delay.
#pragma once

#include <optional>
#include <vector>

namespace calib {

struct TimedValue {
    double time = 0;  // seconds, on the frames' clock
    double value = 0;
};

// One move of one axis.
struct MoveTrace {
    double from = 0;  // the angle held, and settled, before the move (degrees)
    // Each angle the board reported during the move, at the time it took
    // it: the first is the move's command.
    std::vector<TimedValue> held;
    // Each frame of the move: its time, and how far the picture had
    // followed (degrees from `from`, the sign of the move's own).
    std::vector<TimedValue> seen;
};

struct TimingFit {
    double delay = 0;  // seconds from a command to the picture that shows it
    double lag = 0;    // the servo's time constant (seconds)
    double rms = 0;    // degrees: the frames' distance from the model
};

// Where the camera pointed at `t`, as a lag of `lag` seconds makes it
// follow the move's held angles from `from`.
double followed_angle(const MoveTrace& move, double lag, double t);

// The delay and the lag, each from 0 to its `most` (seconds), that put the
// model nearest to every frame of every move; nothing without a frame that
// followed a command. Where the frames cannot tell two fits apart (a servo
// faster than the frames come: any delay within a frame's interval shows
// the same pictures), the smallest delay and lag among them.
std::optional<TimingFit> fit_timing(const std::vector<MoveTrace>& moves, double most_delay, double most_lag);

}  // namespace calib
