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
// The blur (pixels) the pictures get before they are correlated.
constexpr double kCorrelationBlur = 2.0;
// The two moves' pixels per degree may differ by this share of the larger.
constexpr double kLinearity = 0.15;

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

// Which way an axis moves from `at`, and how far it can: away from the
// nearer limit, up to `most` degrees.
void plan_axis(int at, int limit_a, int limit_b, int most, int& direction, int& room)
{
    const int low = std::min(limit_a, limit_b), high = std::max(limit_a, limit_b);
    direction = (high - at >= at - low) ? 1 : -1;
    room = std::min(most, direction > 0 ? high - at : at - low);
}

}  // namespace

Calibration::Calibration(const Setup& setup) : setup_(setup)
{
    const auto clamp_into = [](double angle, int a, int b) {
        return std::clamp(whole(angle), std::min(a, b), std::max(a, b));
    };
    base_.pan = clamp_into(setup.start.pan, setup.pan_limit_a, setup.pan_limit_b);
    base_.tilt = clamp_into(setup.start.tilt, setup.tilt_limit_a, setup.tilt_limit_b);
    plan_axis(whole(base_.pan), setup.pan_limit_a, setup.pan_limit_b, kLargeMove, pan_dir_, pan_move_);
    plan_axis(whole(base_.tilt), setup.tilt_limit_a, setup.tilt_limit_b, kLargeMove, tilt_dir_, tilt_move_);
    if (pan_move_ < kLeastMove || tilt_move_ < kLeastMove) {
        state_ = State::Refused;
        refusal_ = format("No room to calibrate: each axis needs %.0f degrees within its limits; widen the limits "
                          "and calibrate again.",
                          kLeastMove);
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

void Calibration::go_to(Station station)
{
    station_ = station;
    settled_frames_ = 0;
    waited_ = 0;
}

Step Calibration::step(const cv::Mat& frame, const std::optional<Angles>& held)
{
    if (state_ != State::Running)
        return Step{setup_.start, {}};
    ++waited_;
    const Angles target = station_angles(station_);
    const bool there = held && whole(held->pan) == whole(target.pan) && whole(held->tilt) == whole(target.tilt);
    if (!there)
        settled_frames_ = 0;
    else if (!frame.empty())
        ++settled_frames_;
    if (settled_frames_ > kSettleFrames) {
        settled(grey_of(frame));
    } else if (waited_ > kMoveTimeoutFrames) {
        const std::string why = "The board did not report the angles it was sent: check the board and its servos.";
        if (station_ == Station::Start) {
            state_ = State::Refused;
            refusal_ = pending_refusal_.empty() ? why : pending_refusal_;
        } else {
            refuse(why);
        }
    }
    if (state_ != State::Running)
        return Step{setup_.start, {}};
    return Step{station_angles(station_), station_text(station_)};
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
    if (station_ != Station::Base && station_ != Station::Start && grey.size() != previous_.size()) {
        refuse("The camera's picture changed size during the calibration: calibrate again.");
        return;
    }
    // Each move of an axis goes in two equal steps, out and then back the
    // same way, and each step's shift is measured from the picture before
    // it: no one correlation spans more than one step (the larger the
    // shift, the less two pictures overlap). Anything in the picture that
    // moves on its own at a steady pace (a person walking past) adds the
    // same to every step, out and back alike, and drops out of the
    // difference of a step out and its step back.
    const auto step_shift = [&] {
        Measurement m = shift_between(previous_, grey);
        previous_ = grey;
        return m;
    };
    const auto axis_moves = [&](bool pan, Measurement& small, Measurement& large) {
        const Measurement* steps = steps_;
        const auto half_difference = [](const Measurement& out, const Measurement& back) {
            Measurement m;
            m.shift = (out.shift - back.shift) * 0.5;
            m.response = std::min(out.response, back.response);
            return m;
        };
        small = half_difference(steps[0], steps[3]);
        const Measurement second = half_difference(steps[1], steps[2]);
        large.shift = small.shift + second.shift;
        large.response = std::min(small.response, second.response);
        const Angles at_small = station_angles(pan ? Station::PanSmall : Station::TiltSmall);
        const Angles at_large = station_angles(pan ? Station::PanLarge : Station::TiltLarge);
        small.degrees = pan ? at_small.pan - base_.pan : at_small.tilt - base_.tilt;
        large.degrees = pan ? at_large.pan - base_.pan : at_large.tilt - base_.tilt;
        return check_axis(pan, small, large);
    };
    switch (station_) {
    case Station::Base:
        previous_ = grey;
        measured_.frame_size = grey.size();
        measured_.texture = texture_of(grey);
        if (measured_.texture < kLeastTexture) {
            refuse("Nothing to measure in the picture (a blank wall?): point the camera at a scene with some "
                   "detail and calibrate again.");
            return;
        }
        go_to(Station::PanSmall);
        return;
    case Station::PanSmall:
    case Station::TiltSmall:
        steps_[0] = step_shift();
        go_to(station_ == Station::PanSmall ? Station::PanLarge : Station::TiltLarge);
        return;
    case Station::PanLarge:
    case Station::TiltLarge:
        steps_[1] = step_shift();
        go_to(station_ == Station::PanLarge ? Station::PanBackSmall : Station::TiltBackSmall);
        return;
    case Station::PanBackSmall:
    case Station::TiltBackSmall:
        steps_[2] = step_shift();
        go_to(station_ == Station::PanBackSmall ? Station::PanBack : Station::TiltBack);
        return;
    case Station::PanBack:
        steps_[3] = step_shift();
        if (axis_moves(true, measured_.pan_small, measured_.pan_large))
            go_to(Station::TiltSmall);
        return;
    case Station::TiltBack:
        steps_[3] = step_shift();
        if (axis_moves(false, measured_.tilt_small, measured_.tilt_large))
            go_to(Station::Start);
        return;
    case Station::Start:
        finish();
        return;
    }
}

bool Calibration::check_axis(bool pan, const Measurement& small, const Measurement& large)
{
    const char* axis = pan ? "pan" : "tilt";
    const auto along = [pan](const Measurement& m) { return pan ? m.shift.x : m.shift.y; };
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
    if (std::abs(across(large)) > std::abs(along(large))) {
        refuse(std::string("The servos are swapped: a ") +
               (pan ? "pan move shifted the picture up and down" : "tilt move shifted the picture sideways") +
               ". Plug the pan servo into the pan socket and the tilt servo into the tilt socket, then calibrate "
               "again.");
        return false;
    }
    const double per_small = std::abs(along(small) / small.degrees);
    const double per_large = std::abs(along(large) / large.degrees);
    const bool same_way = (along(small) > 0) == (along(large) > 0);
    if (!same_way || std::abs(per_small - per_large) > kLinearity * std::max(per_small, per_large)) {
        refuse(format("Far from proportional: the picture shifted %.1f pixels for %.0f degrees of ",
                      std::abs(along(small)), std::abs(small.degrees)) +
               axis +
               format(" and %.1f for %.0f; check the servo for slack and that nothing in the picture moved, then "
                      "calibrate again.",
                      std::abs(along(large)), std::abs(large.degrees)));
        return false;
    }
    // The least-squares pixels per degree through both moves. A camera that
    // turns towards a larger angle sees the picture shift the other way:
    // the Classic law then steps the right way uninverted.
    const double ppd = (std::abs(along(small) * small.degrees) + std::abs(along(large) * large.degrees)) /
                       (small.degrees * small.degrees + large.degrees * large.degrees);
    const bool inverted = along(large) * large.degrees > 0;
    if (pan) {
        measured_.pan_pixels_per_degree = ppd;
        measured_.invert_pan = inverted;
    } else {
        measured_.tilt_pixels_per_degree = ppd;
        measured_.invert_tilt = inverted;
    }
    return true;
}

void Calibration::finish()
{
    if (!pending_refusal_.empty()) {
        state_ = State::Refused;
        refusal_ = pending_refusal_;
        return;
    }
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

Measurement Calibration::shift_between(const cv::Mat& from, const cv::Mat& to)
{
    // Blurred first: sensor noise is sharp and, where a camera's pattern
    // noise repeats from frame to frame, it correlates with itself at no
    // shift; the scene's shapes are larger than the blur.
    cv::Mat a, b;
    cv::GaussianBlur(from.depth() == CV_32F && from.channels() == 1 ? from : grey_of(from), a, cv::Size(0, 0),
                     kCorrelationBlur);
    cv::GaussianBlur(to.depth() == CV_32F && to.channels() == 1 ? to : grey_of(to), b, cv::Size(0, 0),
                     kCorrelationBlur);
    cv::Mat window;
    cv::createHanningWindow(window, a.size(), CV_32F);
    Measurement m;
    m.shift = cv::phaseCorrelate(a, b, window, &m.response);
    return m;
}

}  // namespace calib
