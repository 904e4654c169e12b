// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth law behind a late camera and lagging servos, without a window:
// a mount whose board slews 3 degrees a frame towards the whole-degree
// command, servos that follow the board through a first-order lag at most
// 600 degrees a second, and a camera that shows the face as seen from where
// the servos pointed a delay before each frame. The law gets each frame
// paired with the mount's direction at its exposure (aim::MountPairing),
// from the board's replies and the delay and lag it is told, which may be
// off the mount's own.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "aim/mount_pairing.h"
#include "aim/smooth.h"

namespace {

struct Direction {
    double pan, tilt;
};

struct LateMount {
    // The mount's own.
    double fps = 30, delay = 0, lag = 0;
    static constexpr int kRate = 3;  // degrees a command
    static constexpr double kWidth = 960, kFov = 60, kLockRadius = 40;
    // The law, the pairing it is handed, the board and its servos.
    aim::AimState s;
    aim::SmoothLaw law;
    aim::MountPairing pairing;
    aim::ServoTrail servos;
    double held_pan = 90, held_tilt = 90;
    long frame = 0;
    std::mt19937 noise{7};  // the finder's: a pixel or two

    LateMount(double fps_, double delay_, double lag_, aim::CameraChain told)
        : fps(fps_), delay(delay_), lag(lag_), pairing(told),
          servos({lag_, lag_ > 0 ? aim::MountPairing::kServoTopSpeed : 0})
    {
        s.min_pan = 30, s.max_pan = 150, s.min_tilt = 45, s.max_tilt = 135;
        servos.hold(-1, {90, 90});
        pairing.reply(-1, 90, 90);
    }
    static double ppd() { return kWidth / kFov; }

    struct Seen {
        Direction camera;  // where the camera pointed for this frame's picture
        double target_pan, target_tilt;
        bool locked;
    };
    // One frame of a face at `face`: the picture, the law, the command and
    // the board's reply.
    Seen step(Direction face)
    {
        const double now = frame / fps;
        const aim::MountAngles camera = servos.at(now - delay);
        std::normal_distribution<double> finder(0, 1.5);
        aim::SeenFace seen;
        seen.offset_x = (face.pan - camera.pan) * ppd() + finder(noise);
        seen.offset_y = (face.tilt - camera.tilt) * ppd() + finder(noise);
        seen.width = 8 * ppd();
        seen.locked = std::hypot(seen.offset_x, seen.offset_y) < kLockRadius;
        // As the window hands a frame to the law.
        aim::SmoothFrame f;
        f.time = now;
        f.held_pan = held_pan, f.held_tilt = held_tilt;
        f.frame_width = kWidth, f.field_of_view = kFov;
        const aim::CameraChain& told = pairing.chain();
        if (!told.ideal()) {
            f.time = pairing.exposure(now);
            f.camera_delay = told.delay, f.servo_lag = told.servo_lag;
            const auto paired = pairing.pair(now);
            f.held_pan = paired->at.pan, f.held_tilt = paired->at.tilt;
            f.held_doubt_pan = paired->doubt.pan, f.held_doubt_tilt = paired->doubt.tilt;
        }
        f.faces.push_back(seen);
        law.step(s, f, [] { return 0.5; });
        const auto slew = [](double held, double target) {
            return held + std::clamp(std::trunc(target) - held, double(-kRate), double(kRate));
        };
        held_pan = slew(held_pan, s.target_pan);
        held_tilt = slew(held_tilt, s.target_tilt);
        // The command goes out right after the frame; the servos set off.
        servos.hold(now + 1e-6, {held_pan, held_tilt});
        servos.forget_before(now - 2);
        pairing.reply(now, held_pan, held_tilt);
        ++frame;
        return {{camera.pan, camera.tilt}, s.target_pan, s.target_tilt, seen.locked};
    }
};

// A face that stands a while at each place, starting off centre.
const std::vector<Direction> kPlaces{{96, 93}, {88, 96}, {100, 88}, {108, 95}, {96, 93}};
constexpr double kDwell = 2;

// What a run through the places shows.
struct PlacesRun {
    int worst_relock = 0;    // frames to lock after the face moved, the most of any place
    double overshoot = 0;    // degrees past the face along its jump, the most
    int rest_reversals = 0;  // changes of direction of the commands, in each place's last second
};

PlacesRun run_places(LateMount& m)
{
    PlacesRun r;
    const int dwell = static_cast<int>(kDwell * m.fps);
    Direction from{90, 90};
    for (const Direction& face : kPlaces) {
        std::vector<LateMount::Seen> seen;
        for (int i = 0; i < dwell; ++i)
            seen.push_back(m.step(face));
        // From where the picture shows the move.
        const double along_pan = face.pan - from.pan, along_tilt = face.tilt - from.tilt;
        const double length = std::hypot(along_pan, along_tilt);
        int relock = -1;
        for (int i = 0; i < dwell; ++i) {
            if (relock < 0 && seen[i].locked)
                relock = i + 1;
            r.overshoot = std::max(r.overshoot, ((seen[i].camera.pan - face.pan) * along_pan +
                                                 (seen[i].camera.tilt - face.tilt) * along_tilt) /
                                                    length);
        }
        r.worst_relock = std::max(r.worst_relock, relock < 0 ? 1000 : relock);
        for (const bool pan : {true, false}) {
            int last = 0;
            for (int i = dwell - static_cast<int>(m.fps) + 1; i < dwell; ++i) {
                const double step = pan ? std::trunc(seen[i].target_pan) - std::trunc(seen[i - 1].target_pan)
                                        : std::trunc(seen[i].target_tilt) - std::trunc(seen[i - 1].target_tilt);
                const int sign = (step > 0) - (step < 0);
                if (sign != 0) {
                    r.rest_reversals += last != 0 && sign != last;
                    last = sign;
                }
            }
        }
        from = face;
    }
    return r;
}

struct ChainCase {
    const char* name;
    double fps;
    int delay_frames;
    double lag;
    // What the law is told: the delay this many frames off, the lag this
    // many times the mount's.
    int delay_off = 0;
    double lag_times = 1;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
std::string chain_name(const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

LateMount mount_for(const ChainCase& c)
{
    const double delay = c.delay_frames / c.fps;
    return LateMount(c.fps, delay, c.lag, {(c.delay_frames + c.delay_off) / c.fps, c.lag * c.lag_times});
}

// The slew floor of the largest move between the places (12 degrees of pan
// and 7 of tilt: 4 frames at 3 a frame, less the lock radius).
constexpr int kWorstFloor = 5;

class SmoothBehindALateCamera : public ::testing::TestWithParam<ChainCase> {};

// Told the mount's own delay and lag: every move re-locks within the slew
// floor, the delay and a little more, never past the face, and at rest the
// commands stand still.
TEST_P(SmoothBehindALateCamera, RelocksWithoutOvershootWhenToldTheDelayAndLag)
{
    const ChainCase& c = GetParam();
    LateMount m = mount_for(c);
    const PlacesRun r = run_places(m);
    const int lag_frames = static_cast<int>(std::ceil(c.lag * c.fps - 1e-9));
    EXPECT_LE(r.worst_relock, kWorstFloor + c.delay_frames + lag_frames + 1);
    EXPECT_LE(r.overshoot, 0.5);
    EXPECT_EQ(r.rest_reversals, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothBehindALateCamera,
                         ::testing::Values(ChainCase{"TwoFramesLag50At30", 30, 2, 0.05},
                                           ChainCase{"OneFrameLag50At15", 15, 1, 0.05},
                                           ChainCase{"ThreeFramesLag100At30", 30, 3, 0.1},
                                           ChainCase{"ThreeFramesNoLagAt15", 15, 3, 0},
                                           ChainCase{"NoDelayLag100At30", 30, 0, 0.1}),
                         chain_name);

class SmoothToldAChainOff : public ::testing::TestWithParam<ChainCase> {};

// Told a delay a frame off or a lag half or twice the mount's, the law may
// be a little slower or go a little past the face, but it comes to rest:
// no cycle.
TEST_P(SmoothToldAChainOff, ComesToRestWithoutACycle)
{
    const ChainCase& c = GetParam();
    LateMount m = mount_for(c);
    const PlacesRun r = run_places(m);
    EXPECT_LE(r.worst_relock, static_cast<int>(c.fps)) << "not at rest within a second";
    EXPECT_LE(r.overshoot, 1.0);
    EXPECT_EQ(r.rest_reversals, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothToldAChainOff,
                         ::testing::Values(ChainCase{"DelayAFrameLongAt30", 30, 2, 0.05, 1},
                                           ChainCase{"DelayAFrameShortAt30", 30, 2, 0.05, -1},
                                           ChainCase{"DelayAFrameLongAt15", 15, 1, 0.05, 1},
                                           ChainCase{"DelayAFrameShortAt15", 15, 1, 0.05, -1},
                                           ChainCase{"LagHalvedAt30", 30, 2, 0.05, 0, 0.5},
                                           ChainCase{"LagDoubledAt30", 30, 2, 0.05, 0, 2},
                                           ChainCase{"LagHalvedAt15", 15, 1, 0.1, 0, 0.5},
                                           ChainCase{"LagDoubledAt15", 15, 1, 0.1, 0, 2},
                                           ChainCase{"ThreeFramesAFrameLongAt15", 15, 3, 0.05, 1}),
                         chain_name);

// What the pairing is for: told nothing (the latest reply taken as where
// the mount was), the law cycles at rest behind a camera a frame late.
TEST(SmoothBehindALateCamera, TakingTheLatestReplyCyclesAtRest)
{
    for (const double fps : {30.0, 15.0}) {
        LateMount m(fps, 1 / fps, 0.05, {});
        const PlacesRun r = run_places(m);
        EXPECT_GT(r.rest_reversals + (r.overshoot > 1.0), 0) << fps << " frames a second";
    }
}

}  // namespace
