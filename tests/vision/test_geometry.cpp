// SPDX-License-Identifier: GPL-3.0-or-later
// Aim geometry, overlay drawing and range mapping, without the face detector.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "vision/opr.h"
#include "overlay_check.h"

namespace {

using overlay_check::at;
using overlay_check::kGreen;
using overlay_check::kRed;

struct GeometryCase {
    const char* name;
    cv::Rect face;
    cv::Size frame;
    cv::Point face_center;
    cv::Point frame_center;
    double dx_pixels;  // face centre minus the true frame centre
    double dy_pixels;
    bool locked;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class VisionAimGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(VisionAimGeometry, CentreOffsetsAndLock)
{
    const GeometryCase& c = GetParam();
    const opr::AimGeometry aim = opr::aim_geometry(c.face, c.frame, 40);
    EXPECT_EQ(aim.face_center, c.face_center);
    EXPECT_EQ(aim.frame_center, c.frame_center);
    EXPECT_DOUBLE_EQ(aim.distance_from_center_X, c.dx_pixels / opr::kAimUnitX);
    EXPECT_DOUBLE_EQ(aim.distance_from_center_Y, c.dy_pixels / opr::kAimUnitY);
    EXPECT_DOUBLE_EQ(aim.target_distance, std::hypot(c.dx_pixels, c.dy_pixels));
    EXPECT_EQ(aim.locked, c.locked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisionAimGeometry,
    ::testing::Values(
        GeometryCase{"Centred", {270, 190, 100, 100}, {640, 480}, {320, 240}, {320, 240}, 0, 0, true},
        // Odd rectangle sizes: x + w/2 = 60.5 and y + h/2 = 69.5 truncate.
        GeometryCase{"OddRect", {10, 20, 101, 99}, {640, 480}, {60, 69}, {320, 240}, -260, -171, false},
        GeometryCase{"UpLeft", {0, 0, 40, 40}, {640, 480}, {20, 20}, {320, 240}, -300, -220, false},
        GeometryCase{"DownRight", {1100, 600, 80, 80}, {1280, 720}, {1140, 640}, {640, 360}, 500, 280, false},
        // Exactly on the lock radius is outside; one pixel nearer is inside.
        GeometryCase{"OnRadiusX", {310, 190, 100, 100}, {640, 480}, {360, 240}, {320, 240}, 40, 0, false},
        GeometryCase{"InsideRadiusX", {309, 190, 100, 100}, {640, 480}, {359, 240}, {320, 240}, 39, 0, true},
        GeometryCase{"OnRadiusDiagonal", {294, 222, 100, 100}, {640, 480}, {344, 272}, {320, 240}, 24, 32, false},
        GeometryCase{"OnRadiusY", {270, 150, 100, 100}, {640, 480}, {320, 200}, {320, 240}, 0, -40, false},
        // Odd-sized frame: the true centre is (320.5, 240.5), the drawn one (320, 240).
        GeometryCase{"OddFrameCentred", {270, 190, 100, 100}, {641, 481}, {320, 240}, {320, 240}, -0.5, -0.5, true},
        GeometryCase{"OddFrameInside", {310, 190, 100, 100}, {641, 481}, {360, 240}, {320, 240}, 39.5, -0.5, true},
        GeometryCase{"OddFrameOutside", {311, 190, 100, 100}, {641, 481}, {361, 240}, {320, 240}, 40.5, -0.5, false}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST(VisionAimGeometryRadius, LockRadiusIsTheArgument)
{
    const cv::Rect face(310, 190, 100, 100);  // 40 px right of the centre of 640x480
    EXPECT_FALSE(opr::aim_geometry(face, {640, 480}, 40).locked);
    EXPECT_TRUE(opr::aim_geometry(face, {640, 480}, 41).locked);
    EXPECT_FALSE(opr::aim_geometry({270, 190, 100, 100}, {640, 480}, 0).locked);
}

// Draws the overlay for `face` on a black 640x480 frame.
cv::Mat draw_on_black(const cv::Rect& face, int radius, opr::AimGeometry* aim_out)
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    *aim_out = opr::aim_geometry(face, frame.size(), radius);
    opr::draw_aim_overlay(frame, *aim_out, radius);
    return frame;
}

TEST(VisionAimOverlay, RedCrossOnFaceAndRingAroundCentreWhenNotLocked)
{
    opr::AimGeometry aim;
    const cv::Mat frame = draw_on_black({100, 80, 60, 60}, 40, &aim);  // centre (130,110)
    const cv::Mat black(frame.size(), frame.type(), cv::Scalar::all(0));
    ASSERT_FALSE(aim.locked);

    // Cross: centre, both bar ends, nothing beyond them or between the arms.
    for (cv::Point p : {cv::Point(130, 110), cv::Point(120, 110), cv::Point(140, 110), cv::Point(130, 100),
                        cv::Point(130, 120), cv::Point(130, 111), cv::Point(131, 110)}) {
        EXPECT_EQ(at(frame, p), kRed) << p;
    }
    for (cv::Point p : {cv::Point(143, 110), cv::Point(117, 110), cv::Point(130, 123), cv::Point(130, 97),
                        cv::Point(135, 115), cv::Point(125, 105)}) {
        EXPECT_EQ(at(frame, p), cv::Vec3b(0, 0, 0)) << p;
    }
    // Ring of radius 40 around (320,240), hollow.
    for (cv::Point p : {cv::Point(360, 240), cv::Point(280, 240), cv::Point(320, 200), cv::Point(320, 280)}) {
        EXPECT_EQ(at(frame, p), kRed) << p;
    }
    for (cv::Point p : {cv::Point(320, 240), cv::Point(340, 240), cv::Point(364, 240)}) {
        EXPECT_EQ(at(frame, p), cv::Vec3b(0, 0, 0)) << p;
    }
    EXPECT_EQ(overlay_check::stray_change(black, frame, {130, 110}, {320, 240}, 40, kRed), "");
}

TEST(VisionAimOverlay, GreenWhenLockedAndRingFollowsRadius)
{
    opr::AimGeometry aim;
    const cv::Mat frame = draw_on_black({280, 200, 60, 60}, 25, &aim);  // centre (310,230)
    const cv::Mat black(frame.size(), frame.type(), cv::Scalar::all(0));
    ASSERT_TRUE(aim.locked);
    EXPECT_EQ(at(frame, {310, 230}), kGreen);
    EXPECT_EQ(at(frame, {345, 240}), kGreen);  // ring at radius 25
    EXPECT_EQ(at(frame, {320, 215}), kGreen);
    EXPECT_EQ(at(frame, {360, 240}), cv::Vec3b(0, 0, 0));  // not at the default 40
    EXPECT_EQ(overlay_check::stray_change(black, frame, {310, 230}, {320, 240}, 25, kGreen), "");
}

TEST(VisionAimOverlay, NegativeRadiusDrawsCrossOnlyAndDoesNotThrow)
{
    opr::AimGeometry aim;
    cv::Mat frame;
    ASSERT_NO_THROW(frame = draw_on_black({100, 80, 60, 60}, -5, &aim));
    EXPECT_FALSE(aim.locked);
    EXPECT_EQ(at(frame, {130, 110}), kRed);
    const cv::Mat black(frame.size(), frame.type(), cv::Scalar::all(0));
    for (const cv::Point& p : overlay_check::changed_pixels(black, frame)) {
        EXPECT_LE(std::abs(p.x - 130) + std::abs(p.y - 110), 13) << p;
    }
}

struct RemapCase {
    double value, new_min, new_max, old_min, old_max, expected;
};

TEST(VisionRemap, LinearWithStrictClamps)
{
    const RemapCase cases[] = {
        // Ends of the old range, either direction.
        {35, 22, 80, 35, 470, 22},
        {470, 22, 80, 35, 470, 80},
        {470, 22, 80, 470, 35, 22},
        {35, 22, 80, 470, 35, 80},
        // Outside the old range: extended, then clamped.
        {500, 22, 80, 35, 470, 80},
        {0, 22, 80, 35, 470, 22},
        {0, 22, 80, 470, 35, 80},
        {500, 22, 80, 470, 35, 22},
        // Midpoints.
        {252.5, 22, 80, 35, 470, 51},
        {490, 80, 100, 70, 910, 90},
        {490, 80, 100, 910, 70, 90},
        // Inside, off the midpoint, both directions.
        {140, 0, 100, 40, 240, 50},
        {90, 0, 100, 40, 240, 25},
        {90, 0, 100, 240, 40, 75},
        // New range given larger end first: only its two ends come out.
        {35, 80, 22, 35, 470, 22},
        {252.5, 80, 22, 35, 470, 22},
        {470, 80, 22, 35, 470, 80},
        {0, 80, 22, 35, 470, 22},
        {500, 80, 22, 35, 470, 80},
        // Negative targets.
        {0, -30, 30, 0, 600, -30},
        {300, -30, 30, 0, 600, 0},
    };
    for (const RemapCase& c : cases) {
        EXPECT_DOUBLE_EQ(opr::remap(c.value, c.new_min, c.new_max, c.old_min, c.old_max), c.expected)
            << "remap(" << c.value << ", " << c.new_min << ", " << c.new_max << ", " << c.old_min << ", " << c.old_max
            << ")";
    }
}

TEST(VisionRemap, MultipliesBeforeDividing)
{
    // (1 - 0) * 5 / 3 and 1 / 3 * 5 differ in the last bit.
    ASSERT_NE(1.0 * 5.0 / 3.0, 1.0 / 3.0 * 5.0);
    EXPECT_EQ(opr::remap(1, 0, 5, 0, 3), 1.0 * 5.0 / 3.0);
}

}  // namespace
