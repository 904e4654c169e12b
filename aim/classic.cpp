// SPDX-License-Identifier: GPL-3.0-or-later
// The Classic aiming law.
#include "aim/classic.h"

#include <cmath>

namespace aim {

namespace {

// The uniform draw between two limits a and b (a may be the greater).
double uniform_draw(double a, double b, const RandomSource& random) { return a + (b - a) * random(); }

// One proportional step on one axis. `upper` is the field holding the value
// typed as Max, `lower` the one typed as Min (they swap on an inverted axis);
// both tests are strict, and the second runs only when the first did not.
void step_axis(double& target, double step, int upper, int lower)
{
    target += step;
    if (target > upper)
        target = upper;
    else if (target < lower)
        target = lower;
}

}  // namespace

void face_seen(AimState& s, double distance_X, double distance_Y, bool locked)
{
    s.face_detected = true;
    s.empty_frame_number = s.max_empty_frame;
    s.target_locked = locked;
    calculate_camera_move(s, distance_X, distance_Y);
}

void face_missed(AimState& s, const RandomSource& random)
{
    s.face_detected = false;
    s.target_locked = false;
    if (s.empty_frame_number > 0)
        --s.empty_frame_number;
    else
        roam(s, random);
}

void calculate_camera_move(AimState& s, double distance_X, double distance_Y)
{
    if (!s.InvertPan)
        step_axis(s.target_pan, distance_X * s.PanSensivity, s.max_pan, s.min_pan);
    else
        step_axis(s.target_pan, -(distance_X * s.PanSensivity), s.min_pan, s.max_pan);

    if (!s.InvertTilt)
        step_axis(s.target_tilt, distance_Y * s.TiltSensivity, s.max_tilt, s.min_tilt);
    else
        step_axis(s.target_tilt, -(distance_Y * s.TiltSensivity), s.min_tilt, s.max_tilt);
}

void roam(AimState& s, const RandomSource& random)
{
    if (s.roam_pause_count < 0) {
        s.roam_pause_count = s.roam_pause;
        s.roam_target_pan = static_cast<int>(std::trunc(uniform_draw(s.min_pan, s.max_pan, random)));
        s.roam_target_tilt = static_cast<int>(std::trunc(uniform_draw(s.min_tilt, s.max_tilt, random)));
        return;
    }
    auto walk = [&s](double& target, int destination) {
        const double whole = std::trunc(target);
        if (whole > destination)
            target -= 1;
        else if (whole < destination)
            target += 1;
        else
            --s.roam_pause_count;
    };
    walk(s.target_pan, s.roam_target_pan);
    walk(s.target_tilt, s.roam_target_tilt);
}

void random_servos_position(AimState& s, const RandomSource& random)
{
    s.target_tilt = uniform_draw(s.min_tilt, s.max_tilt, random);
    s.target_pan = uniform_draw(s.min_pan, s.max_pan, random);
}

void point_at(AimState& s, int x, int y, RangeMap remap)
{
    if (!(kPointerLeft < x && x < kPointerRight && kPointerTop < y && y < kPointerBottom))
        return;
    if (!s.InvertTilt)
        s.target_tilt = remap(y, s.min_tilt, s.max_tilt, kPointerTop, kPointerBottom);
    else
        s.target_tilt = remap(y, s.max_tilt, s.min_tilt, kPointerBottom, kPointerTop);
    if (!s.InvertPan)
        s.target_pan = remap(x, s.min_pan, s.max_pan, kPointerLeft, kPointerRight);
    else
        s.target_pan = remap(x, s.max_pan, s.min_pan, kPointerRight, kPointerLeft);
}

}  // namespace aim
