// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration of a pan-and-tilt rig from its own picture: the mount is
// turned a few degrees on each axis in turn, and the shift of the whole
// picture tells each axis's direction and its pixels per degree. From them
// come the inversions, the camera's field of view and the Classic
// sensitivities; and, from when the picture followed each move, how late
// the camera is and how slowly the servos follow. OpenCV, no Qt: whoever
// drives the mount calls step() once a frame and sends the targets it
// returns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calib/timing.h"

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
    // The camera's delay and the servos' lag, when the moves could be
    // timed; otherwise why not, as the window says it.
    std::optional<TimingFit> timing;
    std::string timing_refusal;
};

// The board's last reply: the angles it holds, and when it said so (on the
// frames' clock). The servos turn from then on.
struct Reply {
    Angles held;
    double time = 0;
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
    // empty when the camera gave none), `time` when it was read (seconds,
    // any origin, the same clock every pass), `reply` the board's last
    // (nothing before its first): to the targets the previous step
    // returned. Returns the targets to send now. Once the state is no longer
    // Running it returns the start angles.
    Step step(const cv::Mat& frame, double time, const std::optional<Reply>& reply);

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

    // The picture at a station counts as settled once the board reports the
    // angles sent and then kStillFrames frames in a row each moved less
    // than kStillPixels (of the camera's) from the one before, after the
    // picture has followed the move (or kLateWatch seconds without it); a
    // picture that follows later than kLongestDelay seconds is too late to
    // time. At the base it must keep still kLongestDelay seconds first.
    // kSettleTimeout seconds of a picture that never keeps still, or
    // kMoveTimeoutFrames passes without the board reporting the angles, end
    // the calibration; so do kMissingFrames passes in a row without a
    // picture (and the first pass without one, at once).
    static constexpr int kStillFrames = 1;
    static constexpr double kStillPixels = 0.3;
    static constexpr double kLongestDelay = 0.5;
    static constexpr double kLateWatch = 1.5;
    static constexpr double kSettleTimeout = 4.0;
    static constexpr int kMoveTimeoutFrames = 300;
    static constexpr int kMissingFrames = 15;
    // The moves are timed only with a picture at least this often (seconds).
    static constexpr double kLongestFrameInterval = 0.1;
    // The large move on each axis (degrees) and the small one, half of it;
    // fewer on an axis whose limits are closer together, at least
    // kLeastMove. The servos' range, which the limits must keep within.
    static constexpr int kLargeMove = 4;
    static constexpr int kLeastMove = 2;
    static constexpr int kServoLow = 0, kServoHigh = 180;

    // Why a calibration cannot start without a picture from the camera.
    static constexpr const char* kNoPicture =
        "No picture from the camera: check that it is plugged in and that Camera ID names it, press Update, then "
        "calibrate again.";

    // Share (0..1) of a picture's pixels on an edge that survives a blur
    // wider than sensor noise.
    static double texture_of(const cv::Mat& frame);
    // The whole picture's shift from `from` to `to` (pixels, + right and
    // down) and the correlation's response.
    static Measurement shift_between(const cv::Mat& from, const cv::Mat& to, double blur = kCorrelationBlur);
    // The blur (pixels) the pictures get before they are correlated.
    static constexpr double kCorrelationBlur = 2.0;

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
    static bool moves(Station station);
    static bool turns_pan(Station station);
    // The angle of the axis that `station` turns.
    static double along(Station station, Angles a);
    // Which of its axis's steps a station ends: out, out, back, back.
    static int step_index(Station station);
    void go_to(Station station);
    // Follows this pass's picture at the current station: whether it has
    // settled.
    bool watch(const cv::Mat& grey);
    // The settled picture at the current station.
    void settled(const cv::Mat& grey);
    void refuse(const std::string& why);
    // An axis's small and large moves from its four steps.
    void axis_moves(bool pan, const Measurement (&steps)[4], Measurement& small, Measurement& large) const;
    // Refuses an axis whose moves make no sense; else takes them.
    bool check_axis(bool pan);
    void take_axis(bool pan, const Measurement& small, const Measurement& large);
    // The delay and the lag from the moves' frames, and the steps as the
    // settled pictures would have shown them whole.
    void time_moves();
    void finish();

    Setup setup_;
    State state_ = State::Running;
    Station station_ = Station::Base;
    // Where the moves start from: the start, within the limits, or as near
    // it as leaves room for the moves.
    Angles base_;
    int pan_dir_ = 1, tilt_dir_ = 1;  // which way each axis moves: away from its nearer limit
    int pan_move_ = kLargeMove, tilt_move_ = kLargeMove;
    int waited_ = 0;  // passes spent at this station
    // This pass's time; the calibration's clock at this pass and the last,
    // which leaves out pauses.
    double time_ = 0;
    double clock_ = 0, last_clock_ = 0;
    bool first_pass_ = true;
    bool seen_picture_ = false;
    int missing_ = 0;  // passes in a row without a picture
    // This station: whether the board holds its angles and since when (on
    // the calibration's clock), the frames in a row that kept still since,
    // whether the picture has followed the move, and the last frame's shift
    // from the last station's picture.
    bool there_ = false;
    double arrived_ = 0;
    int still_ = 0;
    bool moved_ = false;
    std::optional<cv::Point2d> last_shift_;
    double last_frame_time_ = 0;
    std::vector<double> frame_intervals_;  // between the frames, for timing the moves
    cv::Mat previous_;                     // grey picture at the last station
    // The same, or the frame before at the base, made smaller for following
    // the frames (see following_); and this frame's.
    cv::Mat previous_small_, following_;
    // Each axis's steps, and when the pictures they are measured between
    // were taken: the one before the first step and each step's own.
    Measurement steps_[2][4];
    double settled_at_[2][5] = {};
    double settled_time_ = 0;   // the last settled picture's
    double settled_clock_ = 0;  // the same on the calibration's clock
    double first_step_[2] = {};  // each axis's first step's time on that clock
    // Each axis's angles held and its frames' shifts, for timing them.
    AxisTrace axes_[2];
    Result measured_;
    std::string pending_refusal_;  // found; said once back at the start
    std::optional<Result> result_;
    std::string refusal_;
};

}  // namespace calib
