// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration's moves, one station after another, and what each
// settled picture tells.
#include "calib/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "vision/opr.h"

namespace calib {

namespace {

// A picture with less than this share of its pixels on an edge has nothing
// to correlate: a blank wall, a covered lens.
constexpr double kLeastTexture = 0.01;
// A correlation peak below this is not a shift but noise.
constexpr double kLeastResponse = 0.05;
// Less than this many pixels for the large move: the picture did not move.
constexpr double kLeastShift = 1.5;
// The two moves' pixels per degree may differ by this share of the larger.
constexpr double kLinearity = 0.15;
// A move has begun once the picture has shifted this far (pixels).
constexpr double kMovedPixels = 1.0;
// Pictures are followed from frame to frame at a smaller size, this wide
// or less but at least half of it: the shifts of a few pixels that tell
// whether the picture still moves need no finer picture, and a smaller one
// correlates many times faster.
constexpr int kFollowingWidth = 639;
// A pause this long between two passes (seconds) is the window's or a
// stalled camera's: the calibration's waits do not count it.
constexpr double kLongestGap = 0.5;
// The longest servo lag that is measured (seconds).
constexpr double kLongestLag = 0.5;
// The frames must follow the timing's model to within this share of a
// step (degrees, root mean square).
constexpr double kTimingNoise = 0.05;
// The model's account of a settled step may differ from the step sent by
// this share at most; more, and the model is not to be trusted with it.
constexpr double kMostCorrection = 0.2;

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0)
{
    char text[400];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

cv::Mat grey_of(const cv::Mat& frame)
{
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = frame;
    cv::Mat real;
    grey.convertTo(real, CV_32F);
    return real;
}

int whole(double angle) { return static_cast<int>(std::trunc(angle)); }

// The picture the frames are followed with: halved until narrower than
// kFollowingWidth; `scale` is its size against the camera's.
cv::Mat following(const cv::Mat& grey, double& scale)
{
    cv::Mat small = grey;
    scale = 1;
    while (small.cols > kFollowingWidth) {
        cv::resize(small, small, cv::Size(small.cols / 2, small.rows / 2), 0, 0, cv::INTER_AREA);
        scale *= 0.5;
    }
    return small;
}

// Where an axis's moves start from, which way they go and how far: away
// from the nearer limit, as far as `most` degrees or as the limits allow;
// from the start, or as near it as leaves room for that.
void plan_axis(int at, int limit_a, int limit_b, int most, int& base, int& direction, int& room)
{
    const int low = std::min(limit_a, limit_b), high = std::max(limit_a, limit_b);
    at = std::clamp(at, low, high);
    room = std::min(most, high - low);
    direction = (high - at >= at - low) ? 1 : -1;
    base = direction > 0 ? std::min(at, high - room) : std::max(at, low + room);
}

std::string limits_text(const char* axis, int a, int b)
{
    return std::string("the ") + axis + " limits are " + std::to_string(std::min(a, b)) + " and " +
           std::to_string(std::max(a, b));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

Calibration::Calibration(const Setup& setup) : setup_(setup)
{
    const auto outside = [](int a, int b) { return std::min(a, b) < kServoLow || std::max(a, b) > kServoHigh; };
    const bool pan_outside = outside(setup.pan_limit_a, setup.pan_limit_b);
    const bool tilt_outside = outside(setup.tilt_limit_a, setup.tilt_limit_b);
    if (pan_outside || tilt_outside) {
        // The mount would be sent past where its servos can go; the board
        // holds them at the end of their range and never reports the angle.
        state_ = State::Refused;
        std::string which = pan_outside ? limits_text("pan", setup.pan_limit_a, setup.pan_limit_b) : std::string();
        if (tilt_outside)
            which += (which.empty() ? "" : " and ") + limits_text("tilt", setup.tilt_limit_a, setup.tilt_limit_b);
        which[0] = 'T';
        refusal_ = which + ": the servos turn from " + std::to_string(kServoLow) + " to " + std::to_string(kServoHigh) +
                   " degrees, and every limit must lie within that. Correct " +
                   (pan_outside && tilt_outside ? "them" : "it") + ", press Update, then calibrate again.";
        return;
    }
    int pan_base = 90, tilt_base = 90;
    plan_axis(whole(setup.start.pan), setup.pan_limit_a, setup.pan_limit_b, kLargeMove, pan_base, pan_dir_, pan_move_);
    plan_axis(whole(setup.start.tilt), setup.tilt_limit_a, setup.tilt_limit_b, kLargeMove, tilt_base, tilt_dir_,
              tilt_move_);
    base_ = {double(pan_base), double(tilt_base)};
    if (pan_move_ < kLeastMove || tilt_move_ < kLeastMove) {
        state_ = State::Refused;
        std::string which;
        if (pan_move_ < kLeastMove)
            which = limits_text("pan", setup.pan_limit_a, setup.pan_limit_b);
        if (tilt_move_ < kLeastMove)
            which += (which.empty() ? "" : " and ") + limits_text("tilt", setup.tilt_limit_a, setup.tilt_limit_b);
        refusal_ = "No room to calibrate: it turns each axis by " + std::to_string(kLeastMove) +
                   " degrees or more within its limits, and " + which + ". Set limits at least " +
                   std::to_string(kLeastMove) + " degrees apart, press Update, then calibrate again.";
    }
}

Angles Calibration::station_angles(Station station) const
{
    Angles a = base_;
    const int pan_small = std::max(1, pan_move_ / 2), tilt_small = std::max(1, tilt_move_ / 2);
    switch (station) {
    case Station::PanSmall:
    case Station::PanBackSmall:
        a.pan += pan_dir_ * pan_small;
        break;
    case Station::PanLarge:
        a.pan += pan_dir_ * pan_move_;
        break;
    case Station::TiltSmall:
    case Station::TiltBackSmall:
        a.tilt += tilt_dir_ * tilt_small;
        break;
    case Station::TiltLarge:
        a.tilt += tilt_dir_ * tilt_move_;
        break;
    case Station::Start:
        return setup_.start;
    default:
        break;
    }
    return a;
}

std::string Calibration::station_text(Station station) const
{
    switch (station) {
    case Station::Base:
        return "Calibrating: holding still";
    case Station::PanSmall:
    case Station::PanLarge:
        return "Calibrating: turning pan";
    case Station::PanBackSmall:
    case Station::PanBack:
        return "Calibrating: pan back";
    case Station::TiltSmall:
    case Station::TiltLarge:
        return "Calibrating: turning tilt";
    case Station::TiltBackSmall:
    case Station::TiltBack:
        return "Calibrating: tilt back";
    case Station::Start:
        return pending_refusal_.empty() ? "Calibrating: back to the start"
                                        : "Calibration refused, returning: " + pending_refusal_;
    }
    return {};
}

bool Calibration::moves(Station station) { return station != Station::Base && station != Station::Start; }

bool Calibration::turns_pan(Station station)
{
    return station == Station::PanSmall || station == Station::PanLarge || station == Station::PanBackSmall ||
           station == Station::PanBack;
}

double Calibration::along(Station station, Angles a) { return turns_pan(station) ? a.pan : a.tilt; }

int Calibration::step_index(Station station)
{
    switch (station) {
    case Station::PanLarge:
    case Station::TiltLarge:
        return 1;
    case Station::PanBackSmall:
    case Station::TiltBackSmall:
        return 2;
    case Station::PanBack:
    case Station::TiltBack:
        return 3;
    default:
        return 0;
    }
}

void Calibration::go_to(Station station)
{
    station_ = station;
    waited_ = 0;
    there_ = false;
    arrived_ = 0;
    still_ = 0;
    moved_ = false;
    last_shift_.reset();
    if (station == Station::PanSmall || station == Station::TiltSmall) {
        const int axis = turns_pan(station) ? 0 : 1;
        axes_[axis].rest = along(station, base_);
        settled_at_[axis][0] = settled_time_;
    }
}

Step Calibration::step(const cv::Mat& frame, double time, const std::optional<Reply>& reply)
{
    if (state_ != State::Running)
        return Step{setup_.start, {}};
    // The calibration's own clock stands still over a pause (of the window,
    // or of a stalled camera): what the waits below count.
    const double passed = first_pass_ ? 0 : time - time_;
    time_ = time;
    first_pass_ = false;
    last_clock_ = clock_;
    if (passed > 0 && passed <= kLongestGap)
        clock_ += passed;
    ++waited_;
    const Angles target = station_angles(station_);
    if (reply && moves(station_)) {
        // A new angle in the reply: the servos turn from the reply on.
        AxisTrace& axis = axes_[turns_pan(station_) ? 0 : 1];
        const double angle = along(station_, reply->held);
        if (angle != (axis.held.empty() ? axis.rest : axis.held.back().value))
            axis.held.push_back({reply->time, angle});
    }
    const bool there = reply && whole(reply->held.pan) == whole(target.pan) &&
                       whole(reply->held.tilt) == whole(target.tilt);
    if (there && !there_)
        arrived_ = last_clock_;
    there_ = there;
    if (!there)
        still_ = 0;

    const Station at = station_;
    bool settle = false;
    cv::Mat grey;
    if (frame.empty()) {
        if (!seen_picture_) {
            // Nothing has moved yet: said at once.
            state_ = State::Refused;
            refusal_ = kNoPicture;
            return Step{setup_.start, {}};
        }
        if (++missing_ >= kMissingFrames && station_ != Station::Start)
            refuse("The camera stopped giving pictures during the calibration: check it, then calibrate again.");
    } else {
        missing_ = 0;
        if (at != Station::Start) {
            grey = grey_of(frame);
            settle = watch(grey);
        }
        seen_picture_ = true;
    }
    if (at == Station::Start)
        settle = there;  // back where it started: no picture needed

    if (settle) {
        settled(grey);
    } else if (waited_ > kMoveTimeoutFrames) {
        const std::string why = "The board did not report the angles it was sent: check the board and its servos.";
        if (station_ == Station::Start) {
            state_ = State::Refused;
            refusal_ = pending_refusal_.empty() ? why : pending_refusal_;
        } else {
            refuse(why);
        }
    } else if (there && station_ != Station::Start && clock_ - arrived_ > kSettleTimeout) {
        refuse(format("The picture did not keep still for %.0f seconds after the mount stopped (a flickering light, "
                      "a camera still adjusting its exposure, something moving close in front of it?): calibrate "
                      "again once the scene is still.",
                      kSettleTimeout));
    }
    if (state_ != State::Running)
        return Step{setup_.start, {}};
    return Step{station_angles(station_), station_text(station_)};
}

bool Calibration::watch(const cv::Mat& grey)
{
    double scale = 1;
    following_ = following(grey, scale);
    if (seen_picture_)
        frame_intervals_.push_back(time_ - last_frame_time_);
    last_frame_time_ = time_;
    const double blur = std::max(1.0, kCorrelationBlur * scale);
    if (station_ == Station::Base) {
        // Nothing to follow on a blank wall: settled() says so.
        if (texture_of(grey) < kLeastTexture)
            return true;
        // From frame to frame: nothing to measure against yet.
        bool still = false;
        if (previous_small_.size() == following_.size()) {
            const Measurement m = shift_between(previous_small_, following_, blur);
            still = std::hypot(m.shift.x, m.shift.y) / scale < kStillPixels;
        }
        previous_small_ = following_;
        still_ = there_ && still ? still_ + 1 : 0;
        return there_ && still_ >= kStillFrames && clock_ - arrived_ >= kLongestDelay;
    }
    if (following_.size() != previous_small_.size())
        return there_;  // settled() refuses it
    const Measurement m = shift_between(previous_small_, following_, blur);
    const cv::Point2d shift = m.shift / scale;
    const bool pan = turns_pan(station_);
    axes_[pan ? 0 : 1].seen.push_back({time_, settled_time_, pan ? shift.x : shift.y});
    if (!moved_ && std::hypot(shift.x, shift.y) >= kMovedPixels) {
        moved_ = true;
        if (there_ && clock_ - arrived_ > kLongestDelay) {
            refuse(format("The picture showed the move only %.1f seconds after it: the camera is later than the "
                          "%.1f seconds Calibrate allows for. Try another camera or a smaller picture size, then "
                          "calibrate again.",
                          clock_ - arrived_, kLongestDelay));
            return false;
        }
    }
    const bool still = last_shift_ && std::hypot(shift.x - last_shift_->x, shift.y - last_shift_->y) < kStillPixels;
    last_shift_ = shift;
    still_ = there_ && still ? still_ + 1 : 0;
    if (step_index(station_) == 0) {
        // Nothing seen to move for a while: either the servo does not turn
        // the camera, or the camera is too late (watched for, to say so).
        return there_ && still_ >= kStillFrames && (moved_ || clock_ - arrived_ >= kLateWatch);
    }
    // The axis's other steps are as large and as fast as its first: each
    // takes as long, so that whatever moves in the picture on its own
    // (someone walking past) moves as far in every step, and drops out.
    // Not before the picture has shown this step's move and kept still,
    // though: a camera (or a board) whose delay grows for a moment would
    // otherwise hand over a picture from before the move, or from halfway.
    const double interval = frame_intervals_.empty() ? 0 : std::min(frame_intervals_.back(), kLongestGap);
    return there_ && clock_ - settled_clock_ >= first_step_[pan ? 0 : 1] - 0.5 * interval &&
           still_ >= kStillFrames && (moved_ || clock_ - arrived_ >= kLateWatch);
}

void Calibration::cancel()
{
    if (state_ == State::Running)
        state_ = State::Cancelled;
}

void Calibration::refuse(const std::string& why)
{
    if (pending_refusal_.empty())
        pending_refusal_ = why;
    go_to(Station::Start);
}

void Calibration::settled(const cv::Mat& grey)
{
    if (moves(station_) && grey.size() != previous_.size()) {
        refuse("The camera's picture changed size during the calibration: calibrate again.");
        return;
    }
    switch (station_) {
    case Station::Base:
        previous_ = grey;
        previous_small_ = following_;
        settled_time_ = time_;
        settled_clock_ = clock_;
        measured_.frame_size = grey.size();
        measured_.texture = texture_of(grey);
        if (measured_.texture < kLeastTexture) {
            refuse("Nothing to measure in the picture (a blank wall?): point the camera at a scene with some "
                   "detail and calibrate again.");
            return;
        }
        go_to(Station::PanSmall);
        return;
    case Station::Start:
        finish();
        return;
    default:
        break;
    }
    // Each step's shift from the picture before it: no one correlation
    // spans more than one step (the larger the shift, the less two
    // pictures overlap).
    const int axis = turns_pan(station_) ? 0 : 1, index = step_index(station_);
    steps_[axis][index] = shift_between(previous_, grey);
    previous_ = grey;
    previous_small_ = following_;
    settled_time_ = time_;
    settled_at_[axis][index + 1] = time_;
    if (index == 0)
        first_step_[axis] = clock_ - settled_clock_;
    settled_clock_ = clock_;
    // The stations follow one another in their order; at the end of each
    // axis its moves must make sense first.
    const Station next = static_cast<Station>(static_cast<int>(station_) + 1);
    if (index == 3 && !check_axis(turns_pan(station_)))
        return;
    go_to(next);
}

void Calibration::axis_moves(bool pan, const Measurement (&steps)[4], Measurement& small, Measurement& large) const
{
    // Each move of an axis goes in two equal steps, out and then back the
    // same way. Anything in the picture that moves on its own at a steady
    // pace (a person walking past) adds its speed times the step's time to
    // every step, out and back alike: the sums of a step out and its step
    // back tell that speed, and the differences less it the move.
    const double* at = settled_at_[pan ? 0 : 1];
    double seconds[4];
    for (int i = 0; i < 4; ++i)
        seconds[i] = at[i + 1] - at[i];
    const double outer = seconds[0] + seconds[3], inner = seconds[1] + seconds[2];
    const cv::Point2d speed = ((steps[0].shift + steps[3].shift) * outer + (steps[1].shift + steps[2].shift) * inner) /
                              (outer * outer + inner * inner);
    const auto half_difference = [&](int out, int back) {
        Measurement m;
        m.shift = (steps[out].shift - steps[back].shift - speed * (seconds[out] - seconds[back])) * 0.5;
        m.response = std::min(steps[out].response, steps[back].response);
        return m;
    };
    small = half_difference(0, 3);
    const Measurement second = half_difference(1, 2);
    large.shift = small.shift + second.shift;
    large.response = std::min(small.response, second.response);
    const Angles at_small = station_angles(pan ? Station::PanSmall : Station::TiltSmall);
    const Angles at_large = station_angles(pan ? Station::PanLarge : Station::TiltLarge);
    small.degrees = pan ? at_small.pan - base_.pan : at_small.tilt - base_.tilt;
    large.degrees = pan ? at_large.pan - base_.pan : at_large.tilt - base_.tilt;
}

void Calibration::take_axis(bool pan, const Measurement& small, const Measurement& large)
{
    // The least-squares pixels per degree through both moves. A camera that
    // turns towards a larger angle sees the picture shift the other way:
    // the Classic law then steps the right way uninverted.
    const auto along_axis = [pan](const Measurement& m) { return pan ? m.shift.x : m.shift.y; };
    const double ppd = (std::abs(along_axis(small) * small.degrees) + std::abs(along_axis(large) * large.degrees)) /
                       (small.degrees * small.degrees + large.degrees * large.degrees);
    const bool inverted = along_axis(large) * large.degrees > 0;
    (pan ? measured_.pan_small : measured_.tilt_small) = small;
    (pan ? measured_.pan_large : measured_.tilt_large) = large;
    (pan ? measured_.pan_pixels_per_degree : measured_.tilt_pixels_per_degree) = ppd;
    (pan ? measured_.invert_pan : measured_.invert_tilt) = inverted;
}

bool Calibration::check_axis(bool pan)
{
    Measurement small, large;
    axis_moves(pan, steps_[pan ? 0 : 1], small, large);
    const char* axis = pan ? "pan" : "tilt";
    const auto along_axis = [pan](const Measurement& m) { return pan ? m.shift.x : m.shift.y; };
    const auto across = [pan](const Measurement& m) { return pan ? m.shift.y : m.shift.x; };
    const double moved = std::hypot(large.shift.x, large.shift.y);
    if (std::min(small.response, large.response) < kLeastResponse) {
        refuse(std::string("Too little detail in the picture to measure how far it moved when ") + axis +
               " turned: point the camera at a scene with some detail and calibrate again.");
        return false;
    }
    if (moved < kLeastShift) {
        refuse(std::string("The picture did not move when the ") + axis + " servo turned: check that the " + axis +
               " servo is wired to the board and that the camera sits on the mount.");
        return false;
    }
    if (std::abs(across(large)) > std::abs(along_axis(large))) {
        refuse(std::string("The servos are swapped: a ") +
               (pan ? "pan move shifted the picture up and down" : "tilt move shifted the picture sideways") +
               ". Plug the pan servo into the pan socket and the tilt servo into the tilt socket, then calibrate "
               "again.");
        return false;
    }
    const double per_small = std::abs(along_axis(small) / small.degrees);
    const double per_large = std::abs(along_axis(large) / large.degrees);
    const bool same_way = (along_axis(small) > 0) == (along_axis(large) > 0);
    if (!same_way || std::abs(per_small - per_large) > kLinearity * std::max(per_small, per_large)) {
        refuse(format("Far from proportional: the picture shifted %.1f pixels for %.0f degrees of ",
                      std::abs(along_axis(small)), std::abs(small.degrees)) +
               axis +
               format(" and %.1f for %.0f; check the servo for slack and that nothing in the picture moved, then "
                      "calibrate again.",
                      std::abs(along_axis(large)), std::abs(large.degrees)));
        return false;
    }
    take_axis(pan, small, large);
    return true;
}

void Calibration::finish()
{
    if (!pending_refusal_.empty()) {
        state_ = State::Refused;
        refusal_ = pending_refusal_;
        return;
    }
    time_moves();
    Result r = measured_;
    r.field_of_view = r.frame_size.width / r.pan_pixels_per_degree;
    // The Classic law steps offset / unit * sensitivity degrees a frame, and
    // an offset of e degrees shows as e * pixels-per-degree pixels: a step of
    // kShare * e takes sensitivity = kShare * unit / pixels-per-degree.
    r.pan_sensitivity = kShare * opr::kAimUnitX / r.pan_pixels_per_degree;
    r.tilt_sensitivity = kShare * opr::kAimUnitY / r.tilt_pixels_per_degree;
    result_ = r;
    state_ = State::Done;
}

void Calibration::time_moves()
{
    const double interval = median(frame_intervals_);
    if (interval > kLongestFrameInterval) {
        measured_.timing_refusal = format("the camera gives a picture only every %.0f ms, and timing the moves "
                                          "needs one every %.0f ms or sooner",
                                          interval * 1000, kLongestFrameInterval * 1000);
        return;
    }
    const std::vector<AxisTrace> axes(std::begin(axes_), std::end(axes_));
    const std::optional<TimingFit> fit = fit_timing(axes, kLongestDelay, kLongestLag);
    if (!fit || fit->delay > kLongestDelay - 0.01 || fit->lag > kLongestLag - 0.01) {
        measured_.timing_refusal =
            format("the picture took longer than %.1f seconds to follow the moves", kLongestDelay);
        return;
    }
    const double step = std::min(std::abs(measured_.pan_small.degrees), std::abs(measured_.tilt_small.degrees));
    if (fit->rms > kTimingNoise * step) {
        measured_.timing_refusal = "the picture did not follow the moves steadily enough to time them (a "
                                   "flickering light, something moving in the picture?)";
        return;
    }
    // Each settled picture may still have been short of its step (a servo
    // slow to settle): the model tells by how much, and the steps are taken
    // as their whole.
    Measurement corrected[2][4];
    for (int a = 0; a < 2; ++a) {
        const bool pan = a == 0;
        const Station first = pan ? Station::PanSmall : Station::TiltSmall;
        for (int i = 0; i < 4; ++i) {
            const Station to = static_cast<Station>(static_cast<int>(first) + i);
            const double before = i == 0 ? along(first, base_)
                                         : along(first, station_angles(static_cast<Station>(static_cast<int>(to) - 1)));
            const double sent = along(first, station_angles(to)) - before;
            const double seen = followed_angle(axes_[a], fit->lag, settled_at_[a][i + 1] - fit->delay) -
                                followed_angle(axes_[a], fit->lag, settled_at_[a][i] - fit->delay);
            if (!(std::abs(seen - sent) <= kMostCorrection * std::abs(sent))) {
                measured_.timing_refusal = "the picture did not follow the moves as a servo does (slack in a "
                                           "servo, something moving in the picture?)";
                return;
            }
            corrected[a][i] = steps_[a][i];
            corrected[a][i].shift *= sent / seen;
        }
    }
    for (int a = 0; a < 2; ++a) {
        Measurement small, large;
        axis_moves(a == 0, corrected[a], small, large);
        take_axis(a == 0, small, large);
    }
    measured_.timing = fit;
}

double Calibration::texture_of(const cv::Mat& frame)
{
    cv::Mat grey = frame.depth() == CV_32F && frame.channels() == 1 ? frame : grey_of(frame);
    cv::Mat blurred, dx, dy, magnitude;
    cv::GaussianBlur(grey, blurred, cv::Size(0, 0), 2.0);
    cv::Sobel(blurred, dx, CV_32F, 1, 0);
    cv::Sobel(blurred, dy, CV_32F, 0, 1);
    cv::magnitude(dx, dy, magnitude);
    // A step of 10 grey levels, blurred, still gives a Sobel magnitude well
    // above this; noise of a few grey levels, blurred, stays below it.
    const double edge = 8.0;
    return cv::countNonZero(magnitude > edge) / static_cast<double>(magnitude.total());
}

Measurement Calibration::shift_between(const cv::Mat& from, const cv::Mat& to, double blur)
{
    // Blurred first: sensor noise is sharp and, where a camera's pattern
    // noise repeats from frame to frame, it correlates with itself at no
    // shift; the scene's shapes are larger than the blur.
    cv::Mat a, b;
    cv::GaussianBlur(from.depth() == CV_32F && from.channels() == 1 ? from : grey_of(from), a, cv::Size(0, 0), blur);
    cv::GaussianBlur(to.depth() == CV_32F && to.channels() == 1 ? to : grey_of(to), b, cv::Size(0, 0), blur);
    cv::Mat window;
    cv::createHanningWindow(window, a.size(), CV_32F);
    Measurement m;
    m.shift = cv::phaseCorrelate(a, b, window, &m.response);
    return m;
}

}  // namespace calib
