// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration on the rig's camera, open loop (calib_run.h). Each case
// checks what a calibration may never do (pass a limit, leave the mount
// elsewhere) as well as what it finds.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "calib/calibration.h"
#include "calib_run.h"
#include "tools/rig/rig.h"
#include "vision/opr.h"

using namespace calib_run;

namespace {

void expect_at_start(const Outcome& run, const calib::Setup& s)
{
    EXPECT_EQ(run.end.pan, std::trunc(s.start.pan));
    EXPECT_EQ(run.end.tilt, std::trunc(s.start.tilt));
    EXPECT_TRUE(run.within_limits);
}

// --- Directions and field of view -------------------------------------------

struct RigCase {
    cv::Size resolution;
    double fov;
    bool reversed_pan, reversed_tilt;
};
std::string case_name(const RigCase& c)
{
    return std::to_string(c.resolution.width) + "x" + std::to_string(c.resolution.height) + "Fov" +
           std::to_string(static_cast<int>(c.fov)) + (c.reversed_pan ? "ReversedPan" : "") +
           (c.reversed_tilt ? "ReversedTilt" : "");
}

class CalibrationOnRig : public ::testing::TestWithParam<RigCase> {};

TEST_P(CalibrationOnRig, FindsTheDirectionsAndTheFieldOfView)
{
    ASSERT_FALSE(photo().empty());
    const RigCase& c = GetParam();
    RunSetup rs = on(camera(c.resolution, c.fov, c.reversed_pan, c.reversed_tilt), wide_limits());
    // Start from the wrong inversions: the result does not depend on them.
    rs.setup.invert_pan = !c.reversed_pan;
    rs.setup.invert_tilt = !c.reversed_tilt;
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal() << "\n"
                                                                         << run.statuses;
    const calib::Result& r = *run.calibration->result();
    EXPECT_EQ(r.invert_pan, c.reversed_pan);
    EXPECT_EQ(r.invert_tilt, c.reversed_tilt);
    EXPECT_NEAR(r.field_of_view, c.fov, 0.05 * c.fov);
    const double ppd = c.resolution.width / c.fov;
    EXPECT_NEAR(r.tilt_pixels_per_degree, ppd, 0.05 * ppd);
    // With its sensitivities, one Classic step takes the chosen share of an
    // offset off, on the true pixels per degree: an offset of e degrees is
    // e * ppd pixels, the step that many aiming units times the sensitivity.
    const double e = 10;
    EXPECT_NEAR(e * ppd / opr::kAimUnitX * r.pan_sensitivity, calib::kShare * e, 0.05 * calib::kShare * e);
    EXPECT_NEAR(e * ppd / opr::kAimUnitY * r.tilt_sensitivity, calib::kShare * e, 0.05 * calib::kShare * e);
    EXPECT_EQ(r.frame_size, c.resolution);
    expect_at_start(run, rs.setup);
    RecordProperty("field_of_view", std::to_string(r.field_of_view));
    RecordProperty("passes", run.passes);
}

std::vector<RigCase> every_rig()
{
    std::vector<RigCase> cases;
    for (const cv::Size& size : rig::supported_resolutions())
        for (const double fov : {40.0, 60.0, 90.0})
            for (const bool pan : {false, true})
                for (const bool tilt : {false, true})
                    cases.push_back({size, fov, pan, tilt});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Representative, CalibrationOnRig, ::testing::Values(RigCase{{960, 540}, 45, true, false}),
                         [](const auto& info) { return case_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Sweep, CalibrationOnRig, ::testing::ValuesIn(every_rig()),
                         [](const auto& info) { return case_name(info.param); });

// --- A late camera on lagging servos ----------------------------------------

// The camera `delay_frames` frame periods late, the servos lagging
// `lag_ms` behind their pulses at a hobby servo's top speed, frames coming
// up to `jitter_ms` early or late, with the person still or moving about.
struct ChainCase {
    int delay_frames;
    double lag_ms;
    double fps = 30;
    rig::PathKind path = rig::PathKind::Still;
    double jitter_ms = 0;
};
std::string capitalised(std::string name)
{
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}
std::string chain_name(const ChainCase& c)
{
    return std::to_string(c.delay_frames) + "FramesLateLag" + std::to_string(static_cast<int>(c.lag_ms)) + "ms" +
           std::to_string(static_cast<int>(c.fps)) + "fps" +
           (c.path == rig::PathKind::Still ? "" : "Person" + capitalised(rig::path_kind_name(c.path))) +
           (c.jitter_ms > 0 ? "Jitter" + std::to_string(static_cast<int>(c.jitter_ms)) + "ms" : "");
}
void PrintTo(const ChainCase& c, std::ostream* os) { *os << chain_name(c); }

rig::CameraOptions late(rig::CameraOptions c, double delay_ms, double lag_ms)
{
    c.delay_ms = delay_ms;
    c.servo_lag_ms = lag_ms;
    c.servo_speed = 600;
    return c;
}

class CalibrationOnALateCamera : public ::testing::TestWithParam<ChainCase> {};

TEST_P(CalibrationOnALateCamera, MeasuresTheDelayTheLagAndTheFieldOfView)
{
    const ChainCase& c = GetParam();
    rig::CameraOptions cam = camera({960, 540}, 60, true, false);
    cam.fps = c.fps;
    cam.jitter_ms = c.jitter_ms;
    cam = late(cam, 1000.0 * c.delay_frames / c.fps, c.lag_ms);
    // Started at pan 100 the reversed camera looks at 80, where the person
    // drifting or going round crosses the middle of the picture.
    RunSetup rs = on(cam, wide_limits({100, 90}));
    rs.path.kind = c.path;
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    const calib::Result& r = *run.calibration->result();
    EXPECT_TRUE(r.invert_pan);
    EXPECT_FALSE(r.invert_tilt);
    EXPECT_NEAR(r.field_of_view, 60, 0.05 * 60);
    EXPECT_NEAR(r.tilt_pixels_per_degree, 16, 0.05 * 16);
    ASSERT_TRUE(r.timing) << r.timing_refusal;
    EXPECT_NEAR(r.timing->delay * 1000, cam.delay_ms, 15);
    // A lag of none is one under the top speed's 3 ms for a 2 degree step.
    EXPECT_NEAR(r.timing->lag * 1000, c.lag_ms, std::max(0.3 * c.lag_ms, 5.0));
    expect_at_start(run, rs.setup);
    RecordProperty("field_of_view", std::to_string(r.field_of_view));
    RecordProperty("delay_ms", std::to_string(r.timing->delay * 1000));
    RecordProperty("lag_ms", std::to_string(r.timing->lag * 1000));
    RecordProperty("passes", run.passes);
}

std::vector<ChainCase> every_chain()
{
    std::vector<ChainCase> cases;
    for (const double fps : {30.0, 15.0})
        for (const int delay : {0, 1, 2, 3})
            for (const double lag : {0.0, 50.0, 100.0})
                cases.push_back({delay, lag, fps});
    for (const rig::PathKind path : {rig::PathKind::Drift, rig::PathKind::Circle, rig::PathKind::TwoPeople})
        for (const double jitter : {0.0, 10.0})
            cases.push_back({2, 60, 30, path, jitter});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Representative, CalibrationOnALateCamera,
                         ::testing::Values(ChainCase{2, 50}, ChainCase{2, 60, 30, rig::PathKind::Drift, 10}),
                         [](const auto& info) { return chain_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Sweep, CalibrationOnALateCamera, ::testing::ValuesIn(every_chain()),
                         [](const auto& info) { return chain_name(info.param); });

// A pause out on a move (the window paused, the camera stalled) is no
// part of the calibration's waits: the other steps are not stretched to
// match, nor does the pause count as a picture that never keeps still.
TEST(CalibrationPaused, OutOnAMoveCarriesOnAsBefore)
{
    RunSetup rs = on(late(camera({640, 480}, 60, true, false), 70, 60), wide_limits());
    const Outcome unpaused = calibrate(rs);
    ASSERT_EQ(unpaused.calibration->state(), calib::Calibration::State::Done) << unpaused.calibration->refusal();
    rs.pause_after = 19;  // out on the first pan step, before it settles
    rs.pause_seconds = 10;
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    EXPECT_NE(run.statuses.find("Calibrating: turning pan"), std::string::npos);
    EXPECT_NEAR(run.calibration->result()->field_of_view, 60, 0.05 * 60);
    EXPECT_TRUE(run.calibration->result()->invert_pan);
    EXPECT_LE(run.passes, unpaused.passes + 3);
}

// A camera late for a moment on the second step of a move (the picture
// from before it handed over again for a few frames) is waited for, not
// measured as a step that did not move.
TEST(CalibrationOnALateCamera, WaitsOutAHiccupOnALaterStep)
{
    RunSetup rs = on(late(camera({640, 480}, 45, true, false), 70, 60), wide_limits());
    rs.hiccup_passes = 10;  // a third of a second
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    EXPECT_NEAR(run.calibration->result()->field_of_view, 45, 0.05 * 45);
    EXPECT_TRUE(run.calibration->result()->invert_pan);
}

// A measurement it cannot make leaves the timing out and says why; the
// rest of the calibration stands.
TEST(CalibrationOnASlowCamera, LeavesTheTimingOutAndSaysWhy)
{
    rig::CameraOptions cam = late(camera({640, 480}, 60, true, false), 70, 60);
    cam.fps = 9;
    const Outcome run = calibrate(on(cam, wide_limits()));
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    const calib::Result& r = *run.calibration->result();
    EXPECT_FALSE(r.timing);
    EXPECT_EQ(r.timing_refusal,
              "the camera gives a picture only every 111 ms, and timing the moves needs one every 100 ms or sooner");
    EXPECT_NEAR(r.field_of_view, 60, 0.05 * 60);
    EXPECT_TRUE(r.invert_pan);
}

// A person moving about in the picture at a steady pace shifts part of it
// on its own; the steps out and back take that out again.
struct MovingCase {
    const char* name;
    rig::PathKind path;
    double start_pan;
};
void PrintTo(const MovingCase& c, std::ostream* os) { *os << c.name; }

class CalibrationWithAPersonMoving : public ::testing::TestWithParam<MovingCase> {};

TEST_P(CalibrationWithAPersonMoving, StillFindsTheFieldOfView)
{
    const MovingCase& c = GetParam();
    RunSetup rs = on(camera({640, 480}, 45, true, false), wide_limits({c.start_pan, 90}));
    rs.path.kind = c.path;
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    EXPECT_TRUE(run.calibration->result()->invert_pan);
    EXPECT_NEAR(run.calibration->result()->field_of_view, 45, 0.02 * 45);
    EXPECT_NEAR(run.calibration->result()->tilt_pixels_per_degree, 640 / 45.0, 0.02 * 640 / 45.0);
}

// Started at pan 100 the reversed camera looks at 80, where the person
// drifts across the middle of the picture.
INSTANTIATE_TEST_SUITE_P(Cases, CalibrationWithAPersonMoving,
                         ::testing::Values(MovingCase{"Drifting", rig::PathKind::Drift, 100},
                                           MovingCase{"DriftingOffCentre", rig::PathKind::Drift, 90},
                                           MovingCase{"GoingRound", rig::PathKind::Circle, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Refusals ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    RunSetup setup;
    const char* says;  // part of the refusal
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

RunSetup swapped()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.camera.swapped_servos = true;
    return rs;
}
RunSetup blank_wall()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.camera.blank_wall = true;
    return rs;
}
RunSetup blank_wall_without_noise()
{
    RunSetup rs = blank_wall();
    rs.camera.noise = 0;
    return rs;
}
// The pan servo turns, but the camera does not (not on the mount, or the
// servo's horn slipped).
RunSetup pan_unlinked()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.linkage = [](rig::Direction s) { return rig::Direction{90, s.tilt}; };
    return rs;
}
RunSetup tilt_unlinked()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.linkage = [](rig::Direction s) { return rig::Direction{s.pan, 90}; };
    return rs;
}
// A pan servo with two degrees of slack: it turns the camera only once past it.
RunSetup pan_with_slack()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.linkage = [](rig::Direction s) {
        const double d = s.pan - 90;
        return rig::Direction{90 + std::copysign(std::max(0.0, std::abs(d) - 2), d), s.tilt};
    };
    return rs;
}
// A camera later than the calibration waits for a move to show.
RunSetup far_too_late() { return on(late(camera({640, 480}, 60), 700, 0), wide_limits()); }
RunSetup board_not_moving()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.board_follows = false;
    return rs;
}
RunSetup no_room()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.setup.pan_limit_a = 90;
    rs.setup.pan_limit_b = 91;
    return rs;
}
RunSetup past_the_servos()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.setup.tilt_limit_a = -5;
    return rs;
}
RunSetup no_picture()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.pictures = 0;
    return rs;
}
// The camera gives up out on the pan moves.
RunSetup pictures_stop()
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits());
    rs.pictures = 24;
    return rs;
}

class CalibrationRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CalibrationRefuses, SayingWhyAndChangingNothing)
{
    ASSERT_FALSE(photo().empty());
    const RefusalCase& c = GetParam();
    const Outcome run = calibrate(c.setup);
    EXPECT_EQ(run.calibration->state(), calib::Calibration::State::Refused) << run.statuses;
    EXPECT_NE(run.calibration->refusal().find(c.says), std::string::npos) << run.calibration->refusal();
    EXPECT_FALSE(run.calibration->result());
    expect_at_start(run, c.setup.setup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationRefuses,
    ::testing::Values(RefusalCase{"SwappedServos", swapped(), "The servos are swapped"},
                      RefusalCase{"BlankWall", blank_wall(), "Nothing to measure"},
                      RefusalCase{"BlankWallWithoutNoise", blank_wall_without_noise(), "Nothing to measure"},
                      RefusalCase{"PanNotTurningTheCamera", pan_unlinked(), "did not move when the pan servo turned"},
                      RefusalCase{"TiltNotTurningTheCamera", tilt_unlinked(),
                                  "did not move when the tilt servo turned"},
                      RefusalCase{"PanWithSlack", pan_with_slack(), "Far from proportional: the picture shifted"},
                      RefusalCase{"BoardNotFollowing", board_not_moving(), "did not report the angles"},
                      RefusalCase{"CameraFarTooLate", far_too_late(), "the camera is later than the 0.5 seconds"},
                      RefusalCase{"NoRoomWithinTheLimits", no_room(),
                                  "No room to calibrate: it turns each axis by 2 degrees or more within its limits, "
                                  "and the pan limits are 90 and 91. Set limits at least 2 degrees apart"},
                      RefusalCase{"LimitsPastTheServos", past_the_servos(),
                                  "The tilt limits are -5 and 135: the servos turn from 0 to 180 degrees, and every "
                                  "limit must lie within that. Correct it, press Update"},
                      RefusalCase{"NoPicture", no_picture(), "No picture from the camera"},
                      RefusalCase{"PicturesStop", pictures_stop(), "The camera stopped giving pictures"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a picture, or with limits it could never keep to, it says so
// before anything moves; so does a window with no room between its limits.
TEST(CalibrationRefuses, BeforeAnythingMoves)
{
    const RunSetup cases[] = {no_picture(), past_the_servos(), no_room()};
    for (const RunSetup& rs : cases) {
        const Outcome run = calibrate(rs);
        EXPECT_EQ(run.calibration->state(), calib::Calibration::State::Refused);
        EXPECT_LE(run.passes, 1) << run.calibration->refusal();
        EXPECT_EQ(run.statuses, "") << run.calibration->refusal();
    }
}

// --- Limits, the way out and cancelling -------------------------------------

struct LimitCase {
    const char* name;
    calib::Angles start;
    int pan_a, pan_b, tilt_a, tilt_b;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CalibrationLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CalibrationLimits, MovesAwayFromTheNearerLimitAndEndsAtTheStart)
{
    const LimitCase& c = GetParam();
    RunSetup rs = on(camera({640, 480}, 60), wide_limits(c.start));
    rs.setup.pan_limit_a = c.pan_a;
    rs.setup.pan_limit_b = c.pan_b;
    rs.setup.tilt_limit_a = c.tilt_a;
    rs.setup.tilt_limit_b = c.tilt_b;
    const Outcome run = calibrate(rs);
    ASSERT_EQ(run.calibration->state(), calib::Calibration::State::Done) << run.calibration->refusal();
    EXPECT_NEAR(run.calibration->result()->field_of_view, 60, 3);
    expect_at_start(run, rs.setup);
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationLimits,
                         ::testing::Values(LimitCase{"AtTheUpperLimits", {120, 110}, 60, 120, 70, 110},
                                           LimitCase{"AtTheLowerLimits", {60, 70}, 60, 120, 70, 110},
                                           // Typed Max first, as an inverted axis holds them.
                                           LimitCase{"LimitsEitherWayRound", {118, 72}, 120, 60, 110, 70},
                                           // Three degrees of room: smaller moves.
                                           LimitCase{"LittleRoom", {90, 90}, 87, 93, 87, 93},
                                           // Two degrees between the limits, the start between them:
                                           // from the one limit to the other.
                                           LimitCase{"TwoDegreesApart", {91, 90}, 90, 92, 89, 91},
                                           // A fractional start: the mount's whole degrees.
                                           LimitCase{"FractionalStart", {90.7, 89.4}, 60, 120, 70, 110}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationCancel, SendsTheMountBackToTheStartAtOnce)
{
    RunSetup rs = on(camera({640, 480}, 60), wide_limits({100.5, 80}));
    // Out on the pan moves: after the half second's hold at the base.
    rs.cancel_after = 24;
    const Outcome run = calibrate(rs);
    EXPECT_EQ(run.calibration->state(), calib::Calibration::State::Cancelled);
    EXPECT_EQ(run.passes, 25);
    EXPECT_NE(run.statuses.find("Calibrating: turning pan"), std::string::npos) << run.statuses;
    EXPECT_FALSE(run.calibration->result());
    const calib::Step after = run.calibration->step(cv::Mat(), 0, calib::Reply{run.end, 0});
    EXPECT_EQ(after.targets.pan, 100.5);
    EXPECT_EQ(after.targets.tilt, 80);
    expect_at_start(run, rs.setup);
}

// The shift's sign as the directions rely on it: a camera turned right sees
// the picture move left.
TEST(CalibrationShift, IsThePictureMovementInPixels)
{
    rig::Direction look{90, 90};
    auto world =
        std::make_shared<rig::Rig>(camera({640, 480}, 60), rig::PathOptions{}, photo(), [&look] { return look; });
    const cv::Mat before = world->take_picture();
    look = {93, 88};
    const cv::Mat after = world->take_picture();
    const calib::Measurement m = calib::Calibration::shift_between(before, after);
    const double ppd = 640 / 60.0;
    EXPECT_NEAR(m.shift.x, -3 * ppd, 1.0);
    EXPECT_NEAR(m.shift.y, 2 * ppd, 1.0);
    EXPECT_GT(m.response, 0.1);
}

}  // namespace
