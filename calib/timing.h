// SPDX-License-Identifier: GPL-3.0-or-later
// How late the camera's picture is and how slowly the servos follow, from
// the moves of a calibration: the angles the board held and when it took
// them, and how far the picture had shifted on each frame. The model is
// that of the tracker's own estimate of the mount: a servo follows the
// angle held through a first-order lag, and a frame read at time t shows
// where the camera pointed at t - delay.
#pragma once

#include <optional>
#include <vector>

namespace calib {

struct TimedValue {
    double time = 0;  // seconds, on the frames' clock
    double value = 0;
};

// One frame of a move: its shift along the axis (pixels) from the
// picture read at `since`.
struct ShiftSeen {
    double time = 0;
    double since = 0;
    double pixels = 0;
};

// One axis's moves, from rest.
struct AxisTrace {
    double rest = 0;  // the angle held, and settled, before the first move (degrees)
    // Each angle the board reported, at the time it took it.
    std::vector<TimedValue> held;
    std::vector<ShiftSeen> seen;
};

struct TimingFit {
    double delay = 0;  // seconds from a command to the picture that shows it
    double lag = 0;    // the servos' time constant (seconds)
    double rms = 0;    // degrees: the frames' distance from the model
    // Each axis's pixels per degree along it, as the fit has them (signed:
    // the picture's shift for a degree more).
    std::vector<double> pixels_per_degree;
};

// Where the axis pointed at `t`, as a lag of `lag` seconds makes it follow
// the angles held from rest.
double followed_angle(const AxisTrace& axis, double lag, double t);

// The delay and the lag, each from 0 to its `most` (seconds), that put the
// model nearest to every frame of every axis; nothing without a frame that
// followed a move. Where the frames cannot tell two fits apart (a servo
// faster than the frames come: any delay within a frame's interval shows
// the same pictures), the smallest delay and lag among them.
std::optional<TimingFit> fit_timing(const std::vector<AxisTrace>& axes, double most_delay, double most_lag);

}  // namespace calib
