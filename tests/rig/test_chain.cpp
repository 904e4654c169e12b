// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's chain from the servos to the picture, as real parts have it: a
// camera that hands over its pictures late, servos that lag behind their
// pulses and turn no faster than their top speed, frames that come early
// or late. By default none of it: the picture shows the room from exactly
// the angles held.
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "rig_support.h"

using namespace rig_test;

namespace {

// A drifting face, so that when a picture was taken shows in it too.
rig::PathOptions drifting()
{
    rig::PathOptions path;
    path.kind = rig::PathKind::Drift;
    path.start = {93, 91};
    path.speed = 4;
    return path;
}

// The frame at which the servos are first told to turn, in the runs below.
constexpr long kTurnAt = 5;

struct DelayCase {
    const char* name;
    double fps, delay_ms;
    long frames_late;  // the first frame that shows the turn, less kTurnAt
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
class RigChainDelay : public ::testing::TestWithParam<DelayCase> {};

// The picture is the one an ideal camera would have taken `delay` earlier:
// the room and the person as they were then, seen from where the servos
// pointed then. A turn the board makes shows as many frames later.
TEST_P(RigChainDelay, PicturesShowTheRoomAsItWasThatLongBefore)
{
    const DelayCase& c = GetParam();
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.fps = c.fps;
    camera.noise = 0;
    camera.delay_ms = c.delay_ms;
    auto world = std::make_shared<rig::Rig>(camera, drifting(), photo(), servos.reader());
    const rig::Scene scene(world->pixels_per_degree(), camera.resolution, photo());
    long first_turned = -1;
    for (long k = 0; k < kTurnAt + 6; ++k) {
        // The pass before sent the turn: the board holds it at this read.
        *servos.angles = k >= kTurnAt ? rig::Direction{96, 88} : rig::Direction{90, 90};
        const cv::Mat picture = world->take_picture();
        const rig::Rig::Shot shot = world->last_shot();
        ASSERT_EQ(shot.frame, k);
        EXPECT_NEAR(shot.time, k / c.fps, 1e-12);
        EXPECT_NEAR(shot.exposed, shot.time - c.delay_ms / 1000, 1e-12);
        EXPECT_EQ(shot.servo.pan, servos.angles->pan) << "the angles held as it is handed over";
        const bool turned = shot.camera.pan == 96;
        EXPECT_TRUE(turned || shot.camera.pan == 90) << "frame " << k;
        if (turned && first_turned < 0)
            first_turned = k;
        EXPECT_EQ(turned, first_turned >= 0) << "frame " << k;
        ASSERT_TRUE(shot.face);
        EXPECT_DOUBLE_EQ(shot.face->pan, world->path().at(shot.exposed)->pan);
        const cv::Mat ideal = scene.render(shot.camera, shot.face);
        EXPECT_EQ(cv::norm(picture, ideal, cv::NORM_INF), 0) << "frame " << k;
    }
    EXPECT_EQ(first_turned - kTurnAt, c.frames_late);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigChainDelay,
                         ::testing::Values(DelayCase{"None", 30, 0, 0}, DelayCase{"OneFrameAt30", 30, 1000 / 30.0, 1},
                                           DelayCase{"TwoFramesAt30", 30, 2000 / 30.0, 2},
                                           DelayCase{"ThreeFramesAt30", 30, 100, 3},
                                           DelayCase{"OneFrameAt15", 15, 1000 / 15.0, 1},
                                           // Between frames: the first frame late enough.
                                           DelayCase{"FiftyMsAt30", 30, 50, 1}, DelayCase{"EightyMsAt30", 30, 80, 2},
                                           DelayCase{"SeventyMsAt15", 15, 70, 1}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

struct LagCase {
    const char* name;
    double lag_ms, speed;
    double step;  // degrees of pan the board turns at once
};
void PrintTo(const LagCase& c, std::ostream* os) { *os << c.name; }
class RigChainLag : public ::testing::TestWithParam<LagCase> {};

// The camera follows the held angle as a first-order lag no faster than
// the top speed; reckoned here by small steps of that equation.
TEST_P(RigChainLag, CameraFollowsTheHeldAngleBehindItsPulse)
{
    const LagCase& c = GetParam();
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.servo_lag_ms = c.lag_ms;
    camera.servo_speed = c.speed;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    const double lag = c.lag_ms / 1000, fps = camera.fps;
    double expected = 90, t = (kTurnAt - 1) / fps;  // the turn is sent right after frame kTurnAt - 1
    bool moved_on_its_own = false;
    for (long k = 0; k < kTurnAt + 12; ++k) {
        *servos.angles = k >= kTurnAt ? rig::Direction{90 + c.step, 90} : rig::Direction{90, 90};
        world->take_picture();
        const rig::Rig::Shot shot = world->last_shot();
        if (k >= kTurnAt) {
            const double until = k / fps;
            const double dt = 1e-6;
            for (; t < until; t += dt) {
                double rate = lag > 0 ? (90 + c.step - expected) / lag : 1e12;
                if (c.speed > 0)
                    rate = std::min(rate, c.speed);
                expected = std::min(90 + c.step, expected + rate * dt);
            }
        }
        EXPECT_NEAR(shot.camera.pan, expected, 0.01) << "frame " << k;
        EXPECT_EQ(shot.camera.tilt, 90);
        moved_on_its_own |= k > kTurnAt && shot.camera.pan > 90 && shot.camera.pan < 90 + c.step - 0.01;
    }
    EXPECT_TRUE(moved_on_its_own) << "never seen on its way";
}

INSTANTIATE_TEST_SUITE_P(Cases, RigChainLag,
                         ::testing::Values(LagCase{"Lag60", 60, 0, 6}, LagCase{"Lag100Speed600", 100, 600, 40},
                                           LagCase{"Speed300Only", 0, 300, 30},
                                           LagCase{"Lag50Speed600SmallStep", 50, 600, 3}),
                         [](const ::testing::TestParamInfo<LagCase>& info) { return std::string(info.param.name); });

// A lag behind the pulse, a delay, a reversed servo: the lag is the servo's,
// before the mount turns it into the camera's direction.
TEST(RigChain, LagAndDelayActOnTheServosBeforeTheReversal)
{
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.reversed_pan = true;
    camera.delay_ms = 1000 / 30.0;
    camera.servo_lag_ms = 40;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    *servos.angles = {80, 90};
    world->take_picture();
    EXPECT_EQ(world->last_shot().camera.pan, 100);
    // Sent right after frame 0, read with frame 1, whose picture was
    // exposed at frame 0's time, just before the turn.
    *servos.angles = {70, 90};
    world->take_picture();
    EXPECT_EQ(world->last_shot().camera.pan, 100);
    for (const int frames_on : {1, 2}) {
        world->take_picture();
        const double left = 10 * std::exp(-(frames_on / 30.0 - 1e-6) / 0.040);
        EXPECT_NEAR(world->last_shot().camera.pan, 180 - (70 + left), 1e-9) << frames_on;
    }
}

TEST(RigChain, JitterMovesFrameTimesTheSameWayForTheSameSeed)
{
    HeldServos servos;
    auto times = [&](double jitter_ms, unsigned seed) {
        rig::CameraOptions camera = stepped_camera();
        camera.noise = 0;
        camera.jitter_ms = jitter_ms;
        camera.jitter_seed = seed;
        auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
        std::vector<double> t;
        for (int i = 0; i < 200; ++i) {
            world->take_picture();
            t.push_back(world->last_shot().time);
            EXPECT_DOUBLE_EQ(world->now(), t.back());
        }
        return t;
    };
    const double period = 1 / 30.0;
    const std::vector<double> a = times(8, 1), again = times(8, 1), other = times(8, 2), wide = times(1000, 1);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    double farthest = 0;
    std::set<long> micro_intervals;
    for (size_t i = 1; i < a.size(); ++i) {
        const double interval = a[i] - a[i - 1];
        EXPECT_GE(interval, period - 0.016 - 1e-12);
        EXPECT_LE(interval, period + 0.016 + 1e-12);
        farthest = std::max(farthest, std::abs(a[i] - i * period));
        micro_intervals.insert(std::lround(interval * 1e6));
        // However much is asked for, frames stay in order, 0.45 of a
        // period either side of their time.
        EXPECT_LE(std::abs(wide[i] - i * period), 0.45 * period + 1e-12);
        EXPECT_GT(wide[i], wide[i - 1]);
    }
    EXPECT_LE(farthest, 0.008 + 1e-12);
    EXPECT_GE(farthest, 0.006) << "hardly any jitter";
    EXPECT_GT(micro_intervals.size(), 50u);
    // The frame rate is kept: the last frame is where it would be.
    EXPECT_NEAR(a.back(), (a.size() - 1) * period, 0.008 + 1e-12);
}

TEST(RigChain, IdealByDefaultTypicalOnRequestAndNothingNegative)
{
    EXPECT_TRUE(rig::ideal_chain(rig::CameraOptions{}));
    const rig::CameraOptions typical = rig::typical_chain(stepped_camera({960, 540}, 45));
    EXPECT_FALSE(rig::ideal_chain(typical));
    EXPECT_EQ(typical.delay_ms, 70);
    EXPECT_EQ(typical.servo_lag_ms, 60);
    EXPECT_EQ(typical.servo_speed, 600);
    EXPECT_EQ(typical.resolution, cv::Size(960, 540));
    EXPECT_EQ(typical.field_of_view, 45);
    HeldServos servos;
    for (double rig::CameraOptions::*field : {&rig::CameraOptions::delay_ms, &rig::CameraOptions::servo_lag_ms,
                                              &rig::CameraOptions::servo_speed, &rig::CameraOptions::jitter_ms}) {
        rig::CameraOptions camera = stepped_camera();
        camera.*field = -1;
        EXPECT_THROW(rig::Rig(camera, still_at(90, 90), photo(), servos.reader()), std::invalid_argument);
        camera.*field = std::nan("");
        EXPECT_THROW(rig::Rig(camera, still_at(90, 90), photo(), servos.reader()), std::invalid_argument);
    }
}

// A capture's time stamp (CAP_PROP_POS_MSEC) is when the frame was
// exposed, on the rig's clock.
TEST(RigChain, CameraStampsEachFrameWithItsExposure)
{
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.delay_ms = 50;
    camera.jitter_ms = 5;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    auto capture = world->open_camera(0);
    EXPECT_EQ(capture->get(cv::CAP_PROP_POS_MSEC), 0);
    cv::Mat frame;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(capture->read(frame));
        EXPECT_NEAR(capture->get(cv::CAP_PROP_POS_MSEC), 1000 * world->last_shot().time - 50, 1e-9);
    }
}

// In real time the trail takes the angles held as they change, while the
// reads wait: a turn never shows in a picture taken before it, and shows
// once the delay has passed.
TEST(RigChain, WaitingCameraShowsATurnNoSoonerThanItsDelay)
{
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.wait_for_frame = true;
    camera.fps = 50;
    camera.delay_ms = 100;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    for (int i = 0; i < 3; ++i)
        world->take_picture();
    *servos.angles = {100, 90};
    const double turned_at = world->now();
    bool shown = false;
    for (int i = 0; i < 40 && !shown; ++i) {
        world->take_picture();
        const rig::Rig::Shot shot = world->last_shot();
        shown = shot.camera.pan == 100;
        if (shown)
            EXPECT_GE(shot.exposed, turned_at) << "shown in a picture taken before the turn";
        else
            EXPECT_EQ(shot.camera.pan, 90);
    }
    EXPECT_TRUE(shown) << "never shown";
}

}  // namespace
