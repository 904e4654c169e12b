// Aiming: following a face, holding and roaming when it is lost, and
// following the pointer in manual mode.
#include "app/App.h"

#include <cmath>
#include <iostream>

#include <QCheckBox>
#include <QMouseEvent>

#include "vision/opr.h"

namespace {
// The picture area that manual aiming maps onto the limits, in window
// coordinates, bounds excluded.
constexpr int kAimLeft = 70;
constexpr int kAimRight = 910;
constexpr int kAimTop = 35;
constexpr int kAimBottom = 470;
}  // namespace

cv::Mat App::image_process(cv::Mat& frame)
{
    const opr::FaceResult result = opr::find_face(frame, max_target_distance);
    if (result.found) {
        face_detected = true;
        empty_frame_number = max_empty_frame;
        target_locked = result.locked;
        calculate_camera_move(result.distance_from_center_X, result.distance_from_center_Y);
        return result.image;
    }
    face_detected = false;
    target_locked = false;
    if (empty_frame_number > 0)
        --empty_frame_number;
    else
        roam();
    return frame;
}

namespace {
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

void App::calculate_camera_move(double distance_X, double distance_Y)
{
    if (!InvertPan)
        step_axis(target_pan, distance_X * PanSensivity, max_pan, min_pan);
    else
        step_axis(target_pan, -(distance_X * PanSensivity), min_pan, max_pan);

    if (!InvertTilt)
        step_axis(target_tilt, distance_Y * TiltSensivity, max_tilt, min_tilt);
    else
        step_axis(target_tilt, -(distance_Y * TiltSensivity), min_tilt, max_tilt);
}

void App::roam()
{
    if (roam_pause_count < 0) {
        roam_pause_count = roam_pause;
        roam_target_pan = static_cast<int>(std::trunc(uniform_draw(min_pan, max_pan)));
        roam_target_tilt = static_cast<int>(std::trunc(uniform_draw(min_tilt, max_tilt)));
        return;
    }
    auto walk = [this](double& target, int destination) {
        const double whole = std::trunc(target);
        if (whole > destination)
            target -= 1;
        else if (whole < destination)
            target += 1;
        else
            --roam_pause_count;
    };
    walk(target_pan, roam_target_pan);
    walk(target_tilt, roam_target_tilt);
}

void App::set_manual_mode()
{
    manual_mode = Manual_checkbox->isChecked();
    if (!manual_mode)
        random_servos_position();
    std::cout << (manual_mode ? "True" : "False") << std::endl;
}

void App::random_servos_position()
{
    target_tilt = uniform_draw(min_tilt, max_tilt);
    target_pan = uniform_draw(min_pan, max_pan);
}

void App::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->pos().x();
    const int y = event->pos().y();
    if (!manual_mode || !(kAimLeft < x && x < kAimRight && kAimTop < y && y < kAimBottom))
        return;
    if (!InvertTilt)
        target_tilt = opr::remap(y, min_tilt, max_tilt, kAimTop, kAimBottom);
    else
        target_tilt = opr::remap(y, max_tilt, min_tilt, kAimBottom, kAimTop);
    if (!InvertPan)
        target_pan = opr::remap(x, min_pan, max_pan, kAimLeft, kAimRight);
    else
        target_pan = opr::remap(x, max_pan, min_pan, kAimRight, kAimLeft);
}
