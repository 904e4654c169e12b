// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration of a pan-and-tilt rig from its own picture: the mount is
// turned a few degrees on each axis in turn, and the shift of the whole
// picture tells each axis's direction and its pixels per degree. From them
// come the inversions, the camera's field of view and the Classic
// sensitivities. OpenCV, no Qt: whoever drives the mount calls step() once a
// frame and sends the targets it returns.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace calib {

// Servo angles in degrees, as commanded.
struct Angles {
    double pan = 90;
    double tilt = 90;
};

// Where the mount stands and how far it may go.
struct Setup {
    Angles start;  // the targets when the calibration starts; the mount ends there
    // Each axis's limits, either way round; no move goes past them.
    int pan_limit_a = 0, pan_limit_b = 180;
    int tilt_limit_a = 0, tilt_limit_b = 180;
    // The inversions in use, for telling what the result changes.
    bool invert_pan = false, invert_tilt = false;
};

// The share of a face's offset that the Classic law moves the mount by in
// one frame, with the sensitivities a calibration sets. On a real rig the
// loop may see its own move a frame late (the camera's queue of one frame,
// the servo's travel), and then the offset follows
// x[n+1] = x[n] - k x[n-1], whose roots z^2 - z + k = 0 are
// (1 +- sqrt(1 - 4k)) / 2: real for k <= 1/4, complex of modulus sqrt(k)
// above it. So it is stable for k < 1, and without ringing for k <= 1/4. A
// quarter is the fastest share that settles without overshoot with that
// frame of delay (a double root at 1/2: the offset halves a frame once under
// way); without the delay it takes a quarter of the offset off each frame.
inline constexpr double kShare = 0.25;

// What a move of `degrees` on one axis did: the shift of the picture
// (pixels, + right and down) against the picture before it, and how sure
// the correlation was of it (0..1).
struct Measurement {
    double degrees = 0;
    cv::Point2d shift;
    double response = 0;
};

struct Result {
    bool invert_pan = false, invert_tilt = false;
    double pan_pixels_per_degree = 0, tilt_pixels_per_degree = 0;
    double field_of_view = 0;  // horizontal, degrees: frame width / pan's pixels per degree
    double pan_sensitivity = 0, tilt_sensitivity = 0;
    cv::Size frame_size;
    // The moves, as shifts from the picture at the base: pan small and
    // large, tilt small and large (each from its steps out and back).
    Measurement pan_small, pan_large, tilt_small, tilt_large;
    double texture = 0;  // share of the reference picture with edges (see texture_of)
};

// What step() asks of the mount, and how far it has come.
struct Step {
    Angles targets;
    std::string status;  // one line for the window
};

class Calibration {
public:
    enum class State { Running, Done, Refused, Cancelled };

    explicit Calibration(const Setup& setup);

    // One frame-loop pass: `frame` is this pass's picture (colour or grey;
    // empty when the camera gave none), `held` the angles the board last
    // reported (nothing before its first reply). Returns the targets to send
    // now. Once the state is no longer Running it returns the start angles.
    Step step(const cv::Mat& frame, const std::optional<Angles>& held);

    // Ends it at once: the targets go back to the start.
    void cancel();
    // The targets the last step asked for (the start's once it has ended).
    Angles targets() const { return running() ? station_angles(station_) : setup_.start; }

    State state() const { return state_; }
    bool running() const { return state_ == State::Running; }
    // Done: what it measured.
    const std::optional<Result>& result() const { return result_; }
    // Refused: why, as the window shows it.
    const std::string& refusal() const { return refusal_; }
    const Setup& setup() const { return setup_; }

    // Frames that must pass, after the board reports the angles sent, before
    // the picture counts as settled; and the most passes a move may take
    // before the board counts as not following.
    static constexpr int kSettleFrames = 3;
    static constexpr int kMoveTimeoutFrames = 300;
    // The large move on each axis (degrees) and the small one, half of it;
    // fewer on an axis whose limits leave less room, at least kLeastMove.
    static constexpr int kLargeMove = 4;
    static constexpr int kLeastMove = 2;

    // Share (0..1) of a picture's pixels on an edge that survives a blur
    // wider than sensor noise.
    static double texture_of(const cv::Mat& frame);
    // The whole picture's shift from `from` to `to` (pixels, + right and
    // down) and the correlation's response.
    static Measurement shift_between(const cv::Mat& from, const cv::Mat& to);

private:
    // Where the mount is sent, in this order; each axis goes out in two
    // steps and back the same way.
    enum class Station {
        Base,
        PanSmall,
        PanLarge,
        PanBackSmall,
        PanBack,
        TiltSmall,
        TiltLarge,
        TiltBackSmall,
        TiltBack,
        Start
    };

    Angles station_angles(Station station) const;
    std::string station_text(Station station) const;
    void go_to(Station station);
    // The settled picture at the current station.
    void settled(const cv::Mat& grey);
    void refuse(const std::string& why);
    bool check_axis(bool pan, const Measurement& small, const Measurement& large);
    void finish();

    Setup setup_;
    State state_ = State::Running;
    Station station_ = Station::Base;
    Angles base_;                     // where the moves start from: the start, within the limits
    int pan_dir_ = 1, tilt_dir_ = 1;  // which way each axis moves: away from its nearer limit
    int pan_move_ = kLargeMove, tilt_move_ = kLargeMove;
    int settled_frames_ = 0;  // frames since the board reported this station's angles
    int waited_ = 0;          // passes spent at this station
    cv::Mat previous_;        // grey picture at the last station
    Measurement steps_[4];    // the axis's steps: out, out, back, back
    Result measured_;
    std::string pending_refusal_;  // found; said once back at the start
    std::optional<Result> result_;
    std::string refusal_;
};

}  // namespace calib
