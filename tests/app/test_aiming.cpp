// SPDX-License-Identifier: GPL-3.0-or-later
// The control law: following, holding, roaming, manual aiming, and what
// goes out to the board.
#include <cmath>
#include <limits>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app_fixture.h"

using namespace zarvo_test;

namespace {

// Each test gets a fresh App built on the rig's environment.
class Aiming : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    CoutCapture out;
    std::unique_ptr<App> app;

    void SetUp() override
    {
        app = std::make_unique<App>(rig.environment());
        // Clearing the output and the draw count after construction makes each test's checks count
        // only what the test itself caused.
        out.clear();
        rig.draws_taken = 0;
    }
    // A frame with no face in it.
    cv::Mat blank() const { return solid_frame(320, 240, cv::Scalar(128, 128, 128)); }
    // One grey 320x240 frame with no face goes through the whole per-frame path.
    void no_face_frame()
    {
        cv::Mat frame = blank();
        app->image_process(frame);
    }
};

TEST_F(Aiming, FromStartUpTheMountHolds71FramesThenDrawsThenSteps)
{
    rig.draws = {0.25, 0.5};  // pan 80 + 20 * 0.25 = 85, tilt 22 + 58 * 0.5 = 51
    for (int frame = 1; frame <= 71; ++frame) {
        no_face_frame();
        ASSERT_EQ(app->target_pan, 90) << "frame " << frame;
        ASSERT_EQ(app->target_tilt, 90) << "frame " << frame;
        ASSERT_EQ(rig.draws_taken, 0) << "frame " << frame;
    }
    // After the 71 holding frames the empty-frame counter has reached zero, and the roam pause
    // stands at -2. That pause value makes the next frame draw a new target.
    EXPECT_EQ(app->empty_frame_number, 0);
    EXPECT_EQ(app->roam_pause_count, -2);

    no_face_frame();  // 72nd: the first draw, no move
    EXPECT_EQ(rig.draws_taken, 2);
    EXPECT_EQ(app->roam_target_pan, 85);
    EXPECT_EQ(app->roam_target_tilt, 51);
    // The draw sets a pause of 40 and leaves the targets where they were on this frame.
    EXPECT_EQ(app->roam_pause_count, 40);
    EXPECT_EQ(app->target_pan, 90);

    // Each axis steps one degree toward its roam target: pan 90 toward 85 and tilt 90 toward 51,
    // both giving 89.
    no_face_frame();  // 73rd: the first step
    EXPECT_EQ(app->target_pan, 89);
    EXPECT_EQ(app->target_tilt, 89);
    EXPECT_FALSE(app->face_detected);
    EXPECT_FALSE(app->target_locked);
}

TEST_F(Aiming, StartUpTiltTargetIsClampedByTheFirstTrackingStep)
{
    // The built-in tilt limits 22 and 80 exclude the start target 90.
    EXPECT_EQ(app->target_tilt, 90);
    // Tilt 90 is clamped to its upper limit of 80. Pan 90 lies inside its 80 to 100 range and
    // stays.
    app->calculate_camera_move(0, 0);
    EXPECT_EQ(app->target_tilt, 80);
    EXPECT_EQ(app->target_pan, 90);
}

TEST_F(Aiming, FailedReadCountsAsAFrameWithoutFace)
{
    cv::Mat nothing;
    // An empty frame comes back empty and still lowers the empty-frame counter by one. A
    // one-channel frame lowers it again, from 49 to 48.
    const cv::Mat shown = app->image_process(nothing);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(app->empty_frame_number, 49);
    cv::Mat one_channel(48, 64, CV_8UC1, cv::Scalar(0));
    app->image_process(one_channel);
    EXPECT_EQ(app->empty_frame_number, 48);
}

TEST_F(Aiming, LedModeTable)
{
    struct Case {
        bool led, manual, face, locked;
        int mode;
    };
    const Case cases[] = {
        {true, false, false, false, 0},  {true, false, false, true, 0}, {true, false, true, true, 1},
        {true, false, true, false, 2},   {true, true, false, false, 3}, {true, true, true, true, 3},
        {false, false, false, false, 4}, {false, false, true, true, 4}, {false, true, true, false, 4},
    };
    // With the LED off the mode is 4, whatever else holds. Manual then gives 3. A face gives 1 if
    // locked and 2 if not. No face gives 0, even when locked.
    for (const Case& c : cases) {
        app->LED_ON = c.led;
        app->manual_mode = c.manual;
        app->face_detected = c.face;
        app->target_locked = c.locked;
        EXPECT_EQ(app->LedMode(), c.mode) << c.led << c.manual << c.face << c.locked;
    }
}

TEST_F(Aiming, CommandTruncatesTargetsTowardZero)
{
    struct Case {
        double pan, tilt;
        bool locked;
        const char* command;
    };
    const Case cases[] = {
        {89.9, -0.5, false, "<89,0,2>"},
        {90.7, 45.2, true, "<90,45,1>"},
        {-12.7, -3.0, true, "<-12,-3,1>"},
        {180.0, 0.0, false, "<180,0,2>"},
    };
    // With a face present, the third field is 1 when locked and 2 when not. The angles are cut
    // toward zero, so -0.5 becomes 0 and -12.7 becomes -12.
    app->face_detected = true;
    for (const Case& c : cases) {
        app->target_pan = c.pan;
        app->target_tilt = c.tilt;
        app->target_locked = c.locked;
        EXPECT_EQ(app->servo_command().toStdString(), c.command);
    }
}

TEST_F(Aiming, CommandHoldsTargetsToTheSixtyFourBitRange)
{
    const double two63 = 9223372036854775808.0;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double target;
        const char* sent;
    };
    const Case cases[] = {
        {"2^63", two63, "9223372036854775807"},
        {"just below 2^63", std::nextafter(two63, 0.0), "9223372036854774784"},
        {"2^64", 2 * two63, "9223372036854775807"},
        {"-2^63", -two63, "-9223372036854775808"},
        {"just above -2^63", std::nextafter(-two63, 0.0), "-9223372036854774784"},
        {"just below -2^63", std::nextafter(-two63, -inf), "-9223372036854775808"},
        {"huge", 1e300, "9223372036854775807"},
        {"huge negative", -1e300, "-9223372036854775808"},
        {"infinity", inf, "9223372036854775807"},
        {"minus infinity", -inf, "-9223372036854775808"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "0"},
        {"minus zero", -0.0, "0"},
        {"2^53 + 2", 9007199254740994.0, "9007199254740994"},
    };
    // Angles out of range are held to the 64-bit limits, and NaN and minus zero both send 0. The
    // value just below 2^63 is 2^63 - 1024, which is exact in a double and is sent digit for
    // digit. With no face the third field is 0.
    for (const Case& c : cases) {
        app->target_pan = c.target;
        app->target_tilt = c.target;
        const std::string angle = c.sent;
        EXPECT_EQ(app->servo_command().toStdString(), "<" + angle + "," + angle + ",0>") << c.what;
    }
}

// These tests drive the form's widgets and the pointer rather than frames.
class ManualAiming : public Aiming {
protected:
    // The form's limits, applied with or without inversion of both axes.
    void apply_inversion(bool invert)
    {
        // Both axes are inverted together, and update_angles is what puts the form's state into
        // effect.
        app->InvertPan_checkbox->setChecked(invert);
        app->InvertTilt_checkbox->setChecked(invert);
        app->update_angles();
    }
};

TEST_F(ManualAiming, TickingPrintsTrueAndLeavesTheTargets)
{
    app->Manual_checkbox->setChecked(true);
    EXPECT_TRUE(app->manual_mode);
    EXPECT_EQ(out.text(), "True\n");
    EXPECT_EQ(app->target_pan, 90);
    EXPECT_EQ(app->LedMode(), 3);
}

// The picture spans x 70 to 910 (840 wide) and y 35 to 470 (435 high). At x 490, pan is 80 + 20 *
// 420 / 840 = 90. At x 71, pan is 80 + 20 / 840 = 80.0238, and inversion mirrors it to 99.976. At
// y 36, tilt is 22 + 58 / 435 = 22.133, and inverted it is 79.867.
TEST_F(ManualAiming, PointerInsideTheRectangleSetsTheTargets)
{
    struct Case {
        bool invert;
        int x, y;
        double pan, tilt;
    };
    const Case cases[] = {
        {false, 490, 252, 90, 22 + 58.0 * 217 / 435}, {true, 490, 252, 90, 80 - 58.0 * 217 / 435},
        {false, 71, 36, 80.0238095, 22.1333333},      {true, 71, 36, 99.9761905, 79.8666667},
        {false, 909, 469, 99.9761905, 79.8666667},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "invert " << c.invert << " at " << c.x << "," << c.y);
        apply_inversion(c.invert);
        app->Manual_checkbox->setChecked(true);
        move_pointer(*app, c.x, c.y);
        EXPECT_NEAR(app->target_pan, c.pan, 1e-6);
        EXPECT_NEAR(app->target_tilt, c.tilt, 1e-6);
    }
    // About 22.133 goes out as 22.
    apply_inversion(false);
    move_pointer(*app, 71, 36);
    EXPECT_TRUE(app->servo_command().startsWith("<80,22,"));
}

TEST_F(ManualAiming, HoveringOverThePictureAimsWithNoButtonHeld)
{
    // Delivered by the window system to the picture label under the pointer,
    // then passed up to the window, which maps its own coordinates.
    app->show();
    // The window must be shown and exposed before QTest mouse moves reach the label. The first
    // move to (71, 36) is overwritten by the second.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->Manual_checkbox->setChecked(true);
    QTest::mouseMove(app->label, QPoint(71, 36));
    QTest::mouseMove(app->label, QPoint(490, 252));
    EXPECT_NEAR(app->target_pan, 90, 1e-9);
    EXPECT_NEAR(app->target_tilt, 22 + 58.0 * 217 / 435, 1e-9);
}

TEST_F(ManualAiming, BorderAndOutsidePixelsChangeNothing)
{
    app->Manual_checkbox->setChecked(true);
    // The border lines x 70, x 910, y 35 and y 470 count as outside the picture, as does anything
    // beyond them.
    const QPoint points[] = {{70, 200}, {910, 200}, {300, 35}, {300, 470}, {0, 0}, {1000, 300}, {69, 34}};
    for (const QPoint& p : points) {
        app->target_pan = 91.5;
        app->target_tilt = 45.5;
        move_pointer(*app, p.x(), p.y());
        EXPECT_EQ(app->target_pan, 91.5) << p.x() << "," << p.y();
        EXPECT_EQ(app->target_tilt, 45.5) << p.x() << "," << p.y();
    }
}

TEST_F(ManualAiming, PointerIsIgnoredInAutomaticMode)
{
    // The fixture leaves manual mode off, so the start targets of 90 remain.
    move_pointer(*app, 490, 252);
    EXPECT_EQ(app->target_pan, 90);
    EXPECT_EQ(app->target_tilt, 90);
}

TEST_F(ManualAiming, MinTypedAboveMaxIsRefusedAndThePointerKeepsTheOldLimits)
{
    app->MinPanlineEdit->setText("100");
    app->MaxPanlineEdit->setText("80");
    app->update_angles();
    EXPECT_EQ(out.text(), "can't update values\n");
    app->Manual_checkbox->setChecked(true);
    move_pointer(*app, 71, 200);
    // After the refused update the pointer still maps to pan 80 to 100, the old limits, and not to
    // the 100 and 80 that were typed.
    EXPECT_NEAR(app->target_pan, 80.0238095, 1e-6);
    move_pointer(*app, 909, 200);
    EXPECT_NEAR(app->target_pan, 99.9761905, 1e-6);
}

TEST_F(ManualAiming, UntickingJumpsToARandomPointThenPrintsFalse)
{
    app->Manual_checkbox->setChecked(true);
    out.clear();
    rig.draws = {0.5, 0.25};  // tilt first, then pan
    app->Manual_checkbox->setChecked(false);
    EXPECT_FALSE(app->manual_mode);
    EXPECT_EQ(out.text(), "False\n");
    // Tilt takes the first draw, 22 + 58 * 0.5 = 51. Pan takes the second, 80 + 20 * 0.25 = 85.
    EXPECT_DOUBLE_EQ(app->target_tilt, 22 + 58 * 0.5);
    EXPECT_DOUBLE_EQ(app->target_pan, 80 + 20 * 0.25);
    EXPECT_EQ(rig.draws_taken, 2);
}

}  // namespace
