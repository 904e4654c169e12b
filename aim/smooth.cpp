// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth aiming law.
#include "aim/smooth.h"

#include <algorithm>
#include <cmath>

#include "aim/classic.h"

namespace aim {

namespace {

// A frame's time step when there is no earlier frame to measure it by.
constexpr double kNominalFrameTime = 1.0 / 30;
// Longer gaps (a pause, a stall) count as this long.
constexpr double kLongestStep = 0.5;

// The whole-degree command for `aim`, starting from `command`: it changes
// only once the aim is more than half a degree plus `hysteresis` from it.
double whole_command(double aim, double command, double hysteresis)
{
    if (std::abs(aim - command) > 0.5 + hysteresis || command != std::round(command))
        return std::round(aim);
    return command;
}

}  // namespace

double framing_offset_y(Framing framing, double height)
{
    return framing == Framing::HeadRoom ? -height / 6 : 0;
}

double speed_cap_of(Speed speed)
{
    switch (speed) {
    case Speed::Slow:
        return 30;
    case Speed::Normal:
        return 60;
    case Speed::Fast:
        break;
    }
    return SmoothSettings{}.speed_cap;
}

const char* smooth_phase_name(SmoothPhase phase)
{
    switch (phase) {
    case SmoothPhase::Tracking:
        return "tracking";
    case SmoothPhase::Holding:
        return "holding";
    case SmoothPhase::Roaming:
        return "roaming";
    case SmoothPhase::Home:
        return "home";
    }
    return "?";
}

SmoothLaw::SmoothLaw(SmoothSettings settings) : settings_(settings) {}

void SmoothLaw::reset()
{
    const SmoothSettings settings = settings_;
    *this = SmoothLaw(settings);
}

void SmoothLaw::follow(int index)
{
    if (index < 0 || index >= static_cast<int>(last_faces_.size())) {
        following_ = picked_ = false;
        return;
    }
    follow_direction(last_faces_[static_cast<size_t>(index)]);
}

void SmoothLaw::follow(const SeenFace& face)
{
    follow_direction({last_held_pan_ + last_pan_sign_ * face.offset_x * last_per_pixel_,
                      last_held_tilt_ + last_tilt_sign_ * face.offset_y * last_per_pixel_,
                      face.width * last_per_pixel_});
}

void SmoothLaw::follow_direction(const Seen& face)
{
    following_ = picked_ = true;
    face_pan_ = face.pan;
    face_tilt_ = face.tilt;
    face_width_ = face.width;
    missing_ = 0;
    history_.clear();
    settled_ = false;
    anchored_ = false;
}

void SmoothLaw::fit_velocity(double* pan, double* tilt) const
{
    *pan = *tilt = 0;
    if (history_.size() < 4 || history_.back().time - history_.front().time < settings_.min_history)
        return;
    double mt = 0, mp = 0, mq = 0;
    for (const Sample& s : history_) {
        mt += s.time;
        mp += s.pan;
        mq += s.tilt;
    }
    const double n = static_cast<double>(history_.size());
    mt /= n;
    mp /= n;
    mq /= n;
    double tt = 0, tp = 0, tq = 0;
    for (const Sample& s : history_) {
        tt += (s.time - mt) * (s.time - mt);
        tp += (s.time - mt) * (s.pan - mp);
        tq += (s.time - mt) * (s.tilt - mq);
    }
    if (tt <= 0)
        return;
    *pan = tp / tt;
    *tilt = tq / tt;
}

int SmoothLaw::step(AimState& s, const SmoothFrame& frame, const RandomSource& random)
{
    const double dt = started_ ? std::clamp(frame.time - last_time_, 0.0, kLongestStep) : kNominalFrameTime;
    started_ = true;
    last_time_ = frame.time;
    // Targets moved from outside since the last frame: the aim starts there.
    if (s.target_pan != left_pan_)
        pan_.aim = pan_.reference = s.target_pan;
    if (s.target_tilt != left_tilt_)
        tilt_.aim = tilt_.reference = s.target_tilt;

    // Each face's direction in servo degrees: the servo angle that would put
    // it in the middle of the picture (the other way on an inverted axis).
    const double per_pixel = frame.field_of_view / std::max(1.0, frame.frame_width);
    const double pan_sign = s.InvertPan ? -1 : 1, tilt_sign = s.InvertTilt ? -1 : 1;
    auto pan_of = [&](const SeenFace& f) { return frame.held_pan + pan_sign * f.offset_x * per_pixel; };
    auto tilt_of = [&](const SeenFace& f) { return frame.held_tilt + tilt_sign * f.offset_y * per_pixel; };

    last_held_pan_ = frame.held_pan;
    last_held_tilt_ = frame.held_tilt;
    last_per_pixel_ = per_pixel;
    last_pan_sign_ = pan_sign;
    last_tilt_sign_ = tilt_sign;
    last_faces_.clear();
    for (const SeenFace& f : frame.faces)
        last_faces_.push_back({pan_of(f), tilt_of(f), f.width * per_pixel});

    int chosen = -1;
    if (following_) {
        const double gate = std::max(settings_.gate_min, settings_.gate_share * face_width_);
        double nearest = gate;
        int same_size = -1, same_size_count = 0;
        for (size_t i = 0; i < frame.faces.size(); ++i) {
            const double width = frame.faces[i].width * per_pixel;
            const bool size_fits =
                width <= face_width_ * settings_.size_ratio && width * settings_.size_ratio >= face_width_;
            if (!size_fits)
                continue;
            ++same_size_count;
            same_size = static_cast<int>(i);
            const double d = std::hypot(pan_of(frame.faces[i]) - face_pan_, tilt_of(frame.faces[i]) - face_tilt_);
            if (d <= nearest) {
                nearest = d;
                chosen = static_cast<int>(i);
            }
        }
        // The only face in view, of the followed one's size: the same person,
        // moved farther than the gate since the last frame.
        if (chosen < 0 && frame.faces.size() == 1 && same_size_count == 1) {
            chosen = same_size;
            history_.clear();
            anchored_ = false;
        }
    }
    if (chosen < 0 && !frame.faces.empty() && (!following_ || missing_ >= settings_.switch_time)) {
        // A face to take: the one nearest the last followed, or else the aim.
        const double from_pan = following_ ? face_pan_ : pan_.aim;
        const double from_tilt = following_ ? face_tilt_ : tilt_.aim;
        double nearest = 0;
        for (size_t i = 0; i < frame.faces.size(); ++i) {
            const double d = std::hypot(pan_of(frame.faces[i]) - from_pan, tilt_of(frame.faces[i]) - from_tilt);
            if (chosen < 0 || d < nearest) {
                nearest = d;
                chosen = static_cast<int>(i);
            }
        }
        history_.clear();
        settled_ = false;
        anchored_ = false;
        picked_ = false;  // the law's own choice
        face_width_ = frame.faces[chosen].width * per_pixel;
    }

    if (chosen < 0) {
        lose(s, random, dt);
    } else {
        const SeenFace& face = frame.faces[chosen];
        following_ = true;
        missing_ = 0;
        face_pan_ = pan_of(face);
        face_tilt_ = tilt_of(face);
        face_width_ += 0.2 * (face.width * per_pixel - face_width_);
        s.face_detected = true;
        s.target_locked = face.locked;
        s.empty_frame_number = s.max_empty_frame;
        phase_ = SmoothPhase::Tracking;
        // Where the face is taken to be: as seen, or while the mount's own
        // direction is in doubt, the last such place moved no more than
        // the doubt asks, so that an error in the mount's direction (which
        // grows with its speed) does not feed the mount's motion back into
        // its aim.
        if (!anchored_) {
            anchor_pan_ = face_pan_;
            anchor_tilt_ = face_tilt_;
            anchored_ = true;
        }
        anchor_pan_ = std::clamp(anchor_pan_, face_pan_ - frame.held_doubt_pan, face_pan_ + frame.held_doubt_pan);
        anchor_tilt_ = std::clamp(anchor_tilt_, face_tilt_ - frame.held_doubt_tilt, face_tilt_ + frame.held_doubt_tilt);
        // Held at the framing point: with head room the camera looks that
        // much lower, so that the face shows above the middle.
        const double framing_tilt = -tilt_sign * framing_offset_y(settings_.framing, frame.frame_height) * per_pixel;
        track(s, frame, anchor_pan_, anchor_tilt_ + framing_tilt, dt);
    }
    left_pan_ = s.target_pan;
    left_tilt_ = s.target_tilt;
    return chosen;
}

void SmoothLaw::track(AimState& s, const SmoothFrame& frame, double pan, double tilt, double dt)
{
    history_.push_back({frame.time, pan, tilt});
    while (history_.size() > 2 && history_.back().time - history_.front().time > settings_.history)
        history_.pop_front();
    double v_pan = 0, v_tilt = 0;
    fit_velocity(&v_pan, &v_tilt);
    const double speed = std::hypot(v_pan, v_tilt);

    // At rest: the command holds while the face stays near where it points.
    const double off = std::hypot(pan - s.target_pan, tilt - s.target_tilt);
    const bool mount_there = std::abs(frame.held_pan - s.target_pan) <= settings_.arrive_tolerance &&
                             std::abs(frame.held_tilt - s.target_tilt) <= settings_.arrive_tolerance;
    if (settled_) {
        if (off > settings_.release_radius)
            settled_ = false;
    } else if (off < settings_.hold_radius && speed < settings_.rest_speed && mount_there) {
        settled_ = true;
    }
    if (settled_)
        return;

    // The face's direction is the one it had when the frame was exposed:
    // the lead carries it on to now as well.
    const double lead = speed <= settings_.max_lead_speed ? settings_.lead_time + frame.camera_delay : 0;
    const double alpha = 1 - std::exp(-dt / std::max(1e-6, settings_.time_constant));
    const double cap = settings_.speed_cap * dt;
    auto move = [&](Axis& axis, double& target, double desired, double held, int lower, int upper) {
        // While the mount is still on its way to the command, the aim goes
        // no farther from it than it was allowed to when the mount set off;
        // it may come back.
        if (std::abs(held - target) > settings_.arrive_tolerance) {
            const bool beyond = (desired - held) * (axis.reference - held) > 0 &&
                                std::abs(desired - held) > std::abs(axis.reference - held);
            if (beyond)
                desired = axis.reference;
            else
                axis.reference = desired;
        } else {
            axis.reference = desired;
        }
        const double lo = std::min(lower, upper), hi = std::max(lower, upper);
        axis.aim += std::clamp(alpha * (desired - axis.aim), -cap, cap);
        axis.aim = std::clamp(axis.aim, lo, hi);
        target = std::clamp(whole_command(axis.aim, target, settings_.command_hysteresis), lo, hi);
    };
    move(pan_, s.target_pan, pan + v_pan * lead, frame.held_pan, s.min_pan, s.max_pan);
    move(tilt_, s.target_tilt, tilt + v_tilt * lead, frame.held_tilt, s.min_tilt, s.max_tilt);
}

void SmoothLaw::lose(AimState& s, const RandomSource& random, double dt)
{
    s.face_detected = false;
    s.target_locked = false;
    history_.clear();
    settled_ = false;
    anchored_ = false;
    missing_ += dt;
    // From the start, with no face yet, as after a loss.
    if (missing_ < settings_.hold_time) {
        phase_ = SmoothPhase::Holding;
        return;
    }
    if (settings_.after_loss == AfterLoss::Hold) {
        phase_ = SmoothPhase::Holding;  // on, where the face was last seen
        return;
    }
    if (settings_.after_loss == AfterLoss::Roam) {
        phase_ = SmoothPhase::Roaming;
        roam(s, random);
        pan_.aim = pan_.reference = s.target_pan;
        tilt_.aim = tilt_.reference = s.target_tilt;
        return;
    }
    phase_ = SmoothPhase::Home;
    const double alpha = 1 - std::exp(-dt / std::max(1e-6, settings_.time_constant));
    const double cap = settings_.speed_cap * dt;
    auto home = [&](Axis& axis, double& target, double where, int lower, int upper) {
        const double lo = std::min(lower, upper), hi = std::max(lower, upper);
        axis.aim += std::clamp(alpha * (std::clamp(where, lo, hi) - axis.aim), -cap, cap);
        axis.reference = axis.aim;
        target = std::clamp(whole_command(axis.aim, target, settings_.command_hysteresis), lo, hi);
    };
    home(pan_, s.target_pan, settings_.home_pan, s.min_pan, s.max_pan);
    home(tilt_, s.target_tilt, settings_.home_tilt, s.min_tilt, s.max_tilt);
}

}  // namespace aim
