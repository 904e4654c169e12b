// SPDX-License-Identifier: GPL-3.0-or-later
// The delay and the lag fitted to an axis's moves, without pictures: the
// frames' shifts come from the rig's own servo model (aim::ServoTrail, with
// its top speed, which the fit leaves out), a camera late by a given delay,
// frames that come a little early or late, and noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aim/servo_trail.h"
#include "calib/timing.h"

namespace {

struct Chain {
    double delay_ms = 0, lag_ms = 0;
    double top_speed = 0;  // degrees a second, 0: none
    double fps = 30;
    double jitter_ms = 0;
    double noise = 0;  // pixels, evenly spread either way
    double ppd = 16;   // signed: a reversed camera's is negative
};

// A number in [-1, 1) of its own for each i.
double spread(unsigned i)
{
    std::uint64_t z = i * 0x9e3779b97f4a7c15u + 0x2545f4914f6cdd1du;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-52 - 1;
}

// One axis sent through `steps` in turn from 90, as the calibration sends
// them: each step's angles on passes one after another (a board that moves
// a few degrees a command), then held until `frames` frames have passed.
// The board takes each command right after the frame of the pass that sent
// it, and each frame's shift is measured from the last frame of the step
// before.
calib::AxisTrace moves(const Chain& c, const std::vector<std::vector<double>>& steps, int frames)
{
    aim::ServoTrail trail({c.lag_ms / 1000, c.top_speed});
    calib::AxisTrace axis;
    axis.rest = 90;
    trail.hold(-10, {90, 90});
    const double delay = c.delay_ms / 1000;
    unsigned n = 0;
    const auto frame_time = [&](unsigned k) { return k / c.fps + c.jitter_ms / 1000 * spread(k); };
    const auto seen = [&](double t) { return trail.at(t - delay).pan; };
    double since = frame_time(n);
    for (const std::vector<double>& step : steps) {
        for (int i = 0; i < frames; ++i) {
            if (i < static_cast<int>(step.size())) {
                const double sent = frame_time(n) + 1e-6;
                trail.hold(sent, {step[static_cast<std::size_t>(i)], 90});
                axis.held.push_back({sent, step[static_cast<std::size_t>(i)]});
            }
            const double t = frame_time(++n);
            axis.seen.push_back({t, since, c.ppd * (seen(t) - seen(since)) + c.noise * spread(1000 + n)});
        }
        since = frame_time(n);
    }
    return axis;
}

struct FitCase {
    const char* name;
    Chain chain;
    double delay_within_ms;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TimingFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(TimingFit, FindsTheDelayAndTheLag)
{
    const FitCase& c = GetParam();
    // Pan in 2 degree steps out and back, tilt the same in 4 degree steps
    // that a board moving 3 degrees a command makes in two.
    const std::vector<calib::AxisTrace> axes{moves(c.chain, {{92}, {94}, {92}, {90}}, 14),
                                             moves(c.chain, {{93, 94}, {97, 98}, {95, 94}, {91, 90}}, 14)};
    const std::optional<calib::TimingFit> fit = calib::fit_timing(axes, 0.5, 0.5);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->delay * 1000, c.chain.delay_ms, c.delay_within_ms);
    EXPECT_NEAR(fit->lag * 1000, c.chain.lag_ms, std::max(0.3 * c.chain.lag_ms, 5.0));
    ASSERT_EQ(fit->pixels_per_degree.size(), 2u);
    for (const double ppd : fit->pixels_per_degree)
        EXPECT_NEAR(ppd, c.chain.ppd, 0.02 * std::abs(c.chain.ppd));
    EXPECT_LT(fit->rms, 0.05);
}

Chain chain(double delay_ms, double lag_ms, double fps = 30)
{
    Chain c;
    c.delay_ms = delay_ms;
    c.lag_ms = lag_ms;
    c.fps = fps;
    return c;
}
Chain noisy(Chain c, double noise, double jitter_ms)
{
    c.noise = noise;
    c.jitter_ms = jitter_ms;
    return c;
}
Chain fast_servo(Chain c)
{
    c.top_speed = 600;
    return c;
}
Chain reversed(Chain c)
{
    c.ppd = -c.ppd;
    return c;
}

// A camera as late as a whole number of frames, on a servo faster than the
// frames: every delay from that number up to the next frame's shows the
// same pictures, and the smallest is the rig's. Anything else the frames
// tell to a few milliseconds, and to 15 ms with noise and jitter.
INSTANTIATE_TEST_SUITE_P(Cases, TimingFit,
                         ::testing::Values(FitCase{"Ideal", chain(0, 0), 1},
                                           FitCase{"TwoFramesLateNoLag", chain(200.0 / 3, 0), 1},
                                           FitCase{"LateAndLagging", chain(70, 60), 2},
                                           FitCase{"LaggingOnly", chain(0, 100), 2},
                                           FitCase{"ThreeFramesLateSlowServo", chain(100, 100), 2},
                                           FitCase{"TopSpeedLikeAHobbyServo", fast_servo(chain(50, 40)), 3},
                                           FitCase{"FifteenFramesASecond", chain(66.7, 50, 15), 5},
                                           FitCase{"ReversedCamera", reversed(chain(33, 50)), 2},
                                           FitCase{"NoiseAndJitter", noisy(chain(70, 60), 0.3, 4), 15},
                                           FitCase{"NoiseAndJitterAtFifteen", noisy(chain(100, 30, 15), 0.3, 8), 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimingFitRefuses, MovesWithoutAFrameAfterThem)
{
    calib::AxisTrace axis = moves(chain(0, 0), {{92}}, 3);
    // Every frame before the command.
    for (calib::ShiftSeen& frame : axis.seen)
        frame.time = axis.held.front().time - 0.01;
    EXPECT_FALSE(calib::fit_timing({axis}, 0.5, 0.5));
    EXPECT_FALSE(calib::fit_timing({calib::AxisTrace{}}, 0.5, 0.5));
}

TEST(FollowedAngle, IsTheServoModelWithoutATopSpeed)
{
    calib::AxisTrace axis = moves(chain(0, 50), {{92}, {93, 96}, {91}}, 5);
    aim::ServoTrail trail({0.05, 0});
    trail.hold(-10, {90, 90});
    for (const calib::TimedValue& held : axis.held)
        trail.hold(held.time, {held.value, 90});
    for (double t = -0.1; t < 1; t += 0.013)
        EXPECT_NEAR(calib::followed_angle(axis, 0.05, t), trail.at(t).pan, 1e-9) << "at " << t;
    // No lag: each angle from the moment it is held on.
    EXPECT_EQ(calib::followed_angle(axis, 0, axis.held[1].time), 92);
    EXPECT_EQ(calib::followed_angle(axis, 0, axis.held[1].time + 1e-9), 93);
    EXPECT_EQ(calib::followed_angle(axis, 0, axis.held[2].time + 1e-9), 96);
}

}  // namespace
