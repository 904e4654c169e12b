// SPDX-License-Identifier: GPL-3.0-or-later
// Aiming: following a face, holding and roaming when it is lost, and
// following the pointer in manual mode. The law is aim/classic.h; the window
// finds the face and hands it the pointer's moves.
#include "app/App.h"

#include <iostream>

#include <QCheckBox>
#include <QMouseEvent>

#include "aim/classic.h"
#include "vision/opr.h"

cv::Mat App::image_process(cv::Mat& frame)
{
    if (profile == TrackingProfile::Smooth)
        return smooth_image_process(frame);
    const opr::FaceResult result = opr::find_face(frame, max_target_distance);
    if (result.found) {
        aim::face_seen(aim_state, result.distance_from_center_X, result.distance_from_center_Y, result.locked);
        return result.image;
    }
    aim::face_missed(aim_state, env.random);
    return frame;
}

void App::calculate_camera_move(double distance_X, double distance_Y)
{
    aim::calculate_camera_move(aim_state, distance_X, distance_Y);
}

void App::roam() { aim::roam(aim_state, env.random); }

void App::set_manual_mode()
{
    manual_mode = Manual_checkbox->isChecked();
    if (!manual_mode)
        random_servos_position();
    std::cout << (manual_mode ? "True" : "False") << std::endl;
}

void App::random_servos_position() { aim::random_servos_position(aim_state, env.random); }

void App::mouseMoveEvent(QMouseEvent* event)
{
    // A calibration running drives the mount itself.
    if (manual_mode && !calibrating())
        aim::point_at(aim_state, event->pos().x(), event->pos().y(), &opr::remap);
}
