// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the rig tests: the photograph, the face finder, and where
// it sees the face in a picture.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "vision/opr.h"
#include "tools/rig/rig.h"

namespace rig_test {

inline const cv::Mat& photo()
{
    static const cv::Mat face = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
    return face;
}

inline void load_cascade()
{
    if (opr::face_cascade.empty()) {
        ASSERT_TRUE(
            opr::load_face_cascade(std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml"));
    }
}

// The face centre's offset from the picture's centre in pixels, as the
// tracker's face finder sees it (+x right, +y down), or nothing.
inline std::optional<cv::Point2d> seen_offset(const cv::Mat& picture)
{
    cv::Mat copy = picture.clone();
    const opr::FaceResult result = opr::find_face(copy, 40);
    if (!result.found)
        return std::nullopt;
    return cv::Point2d(result.distance_from_center_X * opr::kAimUnitX, result.distance_from_center_Y * opr::kAimUnitY);
}

// Servos that hold whatever the test sets.
struct HeldServos {
    std::shared_ptr<rig::Direction> angles = std::make_shared<rig::Direction>();
    rig::ServoAngles reader() const
    {
        auto held = angles;
        return [held] { return *held; };
    }
};

inline rig::CameraOptions stepped_camera(cv::Size resolution = {640, 480}, double fov = 60)
{
    rig::CameraOptions camera;
    camera.resolution = resolution;
    camera.field_of_view = fov;
    camera.wait_for_frame = false;
    return camera;
}

inline rig::PathOptions still_at(double pan, double tilt)
{
    rig::PathOptions path;
    path.kind = rig::PathKind::Still;
    path.start = {pan, tilt};
    return path;
}

}  // namespace rig_test
