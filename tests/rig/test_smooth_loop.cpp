// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth profile with the loop closed through the window: the rig's
// camera, the real link to the board simulator slewing kSimRate degrees a
// command, the wide limits. Each bound comes from the rig's geometry and the
// simulator's rate: the frames the mount itself needs, the lock radius in
// degrees. The cases named ...Neural run the same goals with the neural
// face finder (skipped, saying why, without its model); a face rolled by 30
// degrees is followed by it, and lost by the cascade on the same path.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <QFile>

#include <opencv2/core/utility.hpp>

#include "console.h"
#include "loop_driver.h"
#include "rig_support.h"
#include "slew_floor.h"
#include "smooth_fixture.h"
#include "vision/neural_face.h"
#include "work_dir.h"

using namespace rig_test;

namespace {


// A camera size, named as the tests are, and the face finder (empty: the
// form's, the cascade).
struct SizeCase {
    const char* name;
    cv::Size size;
    const char* finder = "";
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
std::string size_name(const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; }


// --- Lock and rest -------------------------------------------------------------

struct StillCase {
    const char* name;
    cv::Size resolution;
    cv::Point2d offset;  // where the face first shows, pixels from the centre
    const char* finder = "";
};
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }
class RigSmoothStill : public RigSmooth, public ::testing::WithParamInterface<StillCase> {};

TEST_P(RigSmoothStill, LocksWithinTheSlewFloorThenHoldsStill)
{
    const StillCase& c = GetParam();
    rig_loop::Setup setup;
    setup.camera.resolution = c.resolution;
    setup.finder = c.finder;
    const double ppd = c.resolution.width / setup.camera.field_of_view;
    const rig::Direction face{90 + c.offset.x / ppd, 90 + c.offset.y / ppd};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    if (IsSkipped())
        return;

    const int floor = slew_floor({90, 90}, face, rig_loop::kSimRate, lock_degrees());
    const int locked = frames_until_locked(floor + 10);
    RecordProperty("slew_floor", floor);
    RecordProperty("lock_frames", locked);
    ASSERT_GE(locked, 1) << "no lock";
    EXPECT_LE(locked, floor + 1) << "the slew floor is " << floor;

    // At rest: locked every frame, one command throughout, no overshoot.
    const std::vector<rig_loop::Pass> rest = passes(150);
    double past = 0;
    for (const rig_loop::Pass& p : rest) {
        EXPECT_TRUE(p.locked()) << "frame " << p.shot.frame;
        EXPECT_EQ(p.command, rest.front().command) << "frame " << p.shot.frame;
        past = std::max(past, (p.shot.camera.pan - face.pan) * (c.offset.x >= 0 ? 1 : -1));
    }
    EXPECT_EQ(rig_loop::reversals_per_second(rest, setup.camera.fps), 0);
    EXPECT_LE(past, 0.5);
    EXPECT_EQ(loop->app->smooth_phase(), aim::SmoothPhase::Tracking);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothStill,
                         ::testing::Values(StillCase{"Right200At960", {960, 540}, {200, 0}},
                                           StillCase{"LeftAboveAt960", {960, 540}, {-180, -120}},
                                           StillCase{"Right200At960Neural", {960, 540}, {200, 0}, "Neural"}),
                         [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sweep, RigSmoothStill,
                         ::testing::Values(StillCase{"Right200At640", {640, 480}, {200, 0}},
                                           StillCase{"Below150At640", {640, 480}, {0, 150}},
                                           StillCase{"LeftAboveAt640", {640, 480}, {-150, -130}},
                                           StillCase{"Below120At960", {960, 540}, {0, 120}},
                                           StillCase{"LeftAboveAt960Neural", {960, 540}, {-180, -120}, "Neural"}),
                         [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

// --- Jumps: re-lock at the mount's speed, without overshoot ---------------------

class RigSmoothJumps : public RigSmooth, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RigSmoothJumps, RelocksWithinTheSlewFloorWithoutOvershoot)
{
    rig_loop::Setup setup;
    setup.camera.resolution = GetParam().size;
    setup.finder = GetParam().finder;
    setup.path.kind = rig::PathKind::Jumps;
    setup.path.start = {96, 93};
    setup.path.dwell = 2;
    setup.path.places = {{-8, 3}, {4, -5}, {12, 2}, {0, 0}};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    if (IsSkipped())
        return;
    const int dwell_frames = static_cast<int>(setup.path.dwell * setup.camera.fps);

    ASSERT_GE(frames_until_locked(dwell_frames - 10), 1);
    std::vector<rig_loop::Pass> run;
    for (int jump = 1; jump <= 4; ++jump) {
        while ((run.empty() ? 0 : run.back().shot.frame) < jump * dwell_frames - 1)
            run.push_back(pass());
        ASSERT_TRUE(run.back().locked()) << "not locked before jump " << jump;
        const rig::Direction from = run.back().shot.camera, before = *run.back().shot.face;
        const rig_loop::Pass jumped = pass();
        ASSERT_EQ(jumped.shot.frame, jump * dwell_frames);
        const rig::Direction face = *jumped.shot.face;
        const int floor = slew_floor(jumped.shot.camera, face, rig_loop::kSimRate, lock_degrees());
        int relocked = jumped.locked() ? 1 : -1;
        double past = 0;
        // Along the jump: how far the camera went beyond the face.
        const double along_pan = face.pan - before.pan, along_tilt = face.tilt - before.tilt;
        const double length = std::hypot(along_pan, along_tilt);
        for (int n = 2; n <= dwell_frames - 1; ++n) {
            const rig_loop::Pass p = pass();
            run.push_back(p);
            if (relocked < 0 && p.locked())
                relocked = n;
            past = std::max(
                past,
                ((p.shot.camera.pan - face.pan) * along_pan + (p.shot.camera.tilt - face.tilt) * along_tilt) / length);
        }
        (void)from;
        EXPECT_GE(relocked, 1) << "no lock after jump " << jump;
        EXPECT_LE(relocked, floor + 1) << "jump " << jump << ": the slew floor is " << floor;
        EXPECT_LE(past, 0.5) << "overshoot after jump " << jump;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothJumps,
                         ::testing::Values(SizeCase{"At960", {960, 540}},
                                           SizeCase{"At960Neural", {960, 540}, "Neural"}),
                         size_name);
INSTANTIATE_TEST_SUITE_P(Sweep, RigSmoothJumps, ::testing::Values(SizeCase{"At640", {640, 480}}), size_name);

// --- A moving face: drift and circle ---------------------------------------------

struct MovingCase {
    const char* name;
    rig::PathKind kind;
    cv::Size resolution;
    const char* finder = "";
};
void PrintTo(const MovingCase& c, std::ostream* os) { *os << c.name; }
class RigSmoothMoving : public RigSmooth, public ::testing::WithParamInterface<MovingCase> {};

TEST_P(RigSmoothMoving, FollowsWithinHalfADegreeRms)
{
    const MovingCase& c = GetParam();
    rig_loop::Setup setup;
    setup.camera.resolution = c.resolution;
    setup.finder = c.finder;
    setup.path.kind = c.kind;
    setup.path.start = {93, 91};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    if (IsSkipped())
        return;
    double rms = 0;
    ASSERT_NO_FATAL_FAILURE(rms_on_the_moving_face(60, 30, 300, &rms));
    EXPECT_LE(rms, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothMoving,
                         ::testing::Values(MovingCase{"DriftAt960", rig::PathKind::Drift, {960, 540}},
                                           MovingCase{"CircleAt960", rig::PathKind::Circle, {960, 540}},
                                           MovingCase{"DriftAt960Neural", rig::PathKind::Drift, {960, 540}, "Neural"}),
                         [](const ::testing::TestParamInfo<MovingCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Sweep, RigSmoothMoving,
                         ::testing::Values(MovingCase{"DriftAt640", rig::PathKind::Drift, {640, 480}},
                                           MovingCase{"CircleAt640", rig::PathKind::Circle, {640, 480}},
                                           MovingCase{"CircleAt960Neural", rig::PathKind::Circle, {960, 540}, "Neural"},
                                           MovingCase{
                                               "DriftAt1280Neural", rig::PathKind::Drift, {1280, 720}, "Neural"}),
                         [](const ::testing::TestParamInfo<MovingCase>& info) { return std::string(info.param.name); });

// --- A rolled face ---------------------------------------------------------------

TEST_F(RigSmooth, ARolledFaceIsFollowedByTheNeuralFinderWhereTheCascadeLosesIt)
{
    rig_loop::Setup setup;
    setup.path.kind = rig::PathKind::Drift;
    setup.path.start = {93, 91};
    setup.path.face_roll = 30;
    setup.finder = "Neural";
    ASSERT_NO_FATAL_FAILURE(start(setup));
    if (IsSkipped())
        return;
    ASSERT_GE(frames_until_locked(60), 1);
    passes(30);  // settled on the moving face
    int found = 0;
    double sum = 0;
    const std::vector<rig_loop::Pass> run = passes(300);
    for (const rig_loop::Pass& p : run) {
        found += p.found;
        sum += error_of(p) * error_of(p);
    }
    const double rms = std::sqrt(sum / run.size());
    RecordProperty("neural_found", found);
    RecordProperty("neural_rms_millidegrees", static_cast<int>(1000 * rms));
    EXPECT_GE(found, 297) << "of 300 frames";
    EXPECT_LE(rms, 0.5);

    // The cascade on the same path, from the start.
    loop.reset();
    setup.finder = "Cascade";
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const std::vector<rig_loop::Pass> cascade = passes(static_cast<int>(run.back().shot.frame) + 1);
    int cascade_found = 0;
    for (const rig_loop::Pass& p : cascade)
        cascade_found += p.found;
    RecordProperty("cascade_found", cascade_found);
    RecordProperty("cascade_frames", static_cast<int>(cascade.size()));
    std::cout << "rolled 30 degrees: the neural finder found the face on " << found
              << " of 300 frames once locked (rms " << rms << " degrees); the cascade on " << cascade_found << " of "
              << cascade.size() << " frames\n";
    EXPECT_LT(cascade_found, static_cast<int>(cascade.size()) / 10) << "the cascade finds no rolled face";
}

// --- A second person walks past ------------------------------------------------

class RigSmoothTwoPeople : public RigSmooth, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RigSmoothTwoPeople, StaysOnTheFaceItFollowsWhileAnotherWalksPast)
{
    rig_loop::Setup setup;
    setup.camera.resolution = GetParam().size;
    setup.finder = GetParam().finder;
    setup.path.kind = rig::PathKind::TwoPeople;
    setup.path.start = {95, 92};
    setup.path.dwell = 1;
    ASSERT_NO_FATAL_FAILURE(start(setup));
    if (IsSkipped())
        return;

    // The detector does see both while they stand apart, and the second
    // larger in front and smaller behind: the law has a choice to make.
    const rig::Scene scene(ppd(), setup.camera.resolution, photo());
    const rig::Direction followed = setup.path.start;
    for (const bool in_front : {true, false}) {
        const rig::Passer passer{{followed.pan + (in_front ? -14 : 14), followed.tilt}, in_front};
        const std::vector<cv::Rect> faces = opr::detect_faces(scene.render(followed, followed, passer));
        ASSERT_EQ(faces.size(), 2u) << (in_front ? "in front" : "behind");
        const double ratio = double(faces[0].width) / faces[1].width;
        EXPECT_GT(std::max(ratio, 1 / ratio), 1.4) << (in_front ? "in front" : "behind");
    }

    ASSERT_GE(frames_until_locked(30), 1);
    // Two crossings, one in front and one behind, and back to the start.
    const double crossing = 2 * setup.path.passer_span / setup.path.passer_speed;
    const int frames = static_cast<int>(2 * (setup.path.dwell + crossing) * setup.camera.fps) + 30;
    int held = 0;
    for (const rig_loop::Pass& p : passes(frames)) {
        ASSERT_TRUE(p.shot.second);
        // Never turned towards the other: the camera stays on the face it
        // followed, holding while that one is hidden.
        EXPECT_LT(error_of(p), lock_degrees()) << "frame " << p.shot.frame;
        held += !p.found;
    }
    RecordProperty("frames_hidden", held);
    EXPECT_EQ(loop->app->smooth_phase(), aim::SmoothPhase::Tracking);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothTwoPeople,
                         ::testing::Values(SizeCase{"At960", {960, 540}},
                                           SizeCase{"At960Neural", {960, 540}, "Neural"}),
                         size_name);
INSTANTIATE_TEST_SUITE_P(Sweep, RigSmoothTwoPeople, ::testing::Values(SizeCase{"At640", {640, 480}}), size_name);

// --- A late camera and lagging servos ------------------------------------------
//
// The rig's camera hands its pictures over late and its servos lag behind
// their pulses (first-order, at most 600 degrees a second); the panel's
// delay and lag are the rig's own, as a calibration sets them, unless a
// case sets them off. The bounds: the slew floor, and the delay in frames
// (the picture shows the mount's arrival that much later), and a frame
// for each frame of servo lag beyond the 50 ms the goals are set for.

struct LateCase {
    const char* name;
    double fps;
    int delay_frames;
    double lag_ms;
    // The panel's delay this many frames off the rig's, its lag this many
    // times the rig's.
    int delay_off = 0;
    double lag_times = 1;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
std::string late_name(const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; }

rig_loop::Setup late_setup(const LateCase& c)
{
    rig_loop::Setup setup;
    setup.camera.fps = c.fps;
    setup.camera.delay_ms = c.delay_frames * 1000 / c.fps;
    setup.camera.servo_lag_ms = c.lag_ms;
    setup.camera.servo_speed = c.lag_ms > 0 ? 600 : 0;
    if (c.delay_off != 0 || c.lag_times != 1) {
        setup.camera_delay = std::to_string((c.delay_frames + c.delay_off) * 1000 / c.fps);
        setup.servo_lag = std::to_string(c.lag_ms * c.lag_times);
    }
    return setup;
}

// The frames a late case may take beyond the goal's bound.
int lag_frames_beyond_the_goals(const LateCase& c)
{
    return static_cast<int>(std::ceil(std::max(0.0, c.lag_ms - 50) * c.fps / 1000 - 1e-9));
}

class RigSmoothLate : public RigSmooth, public ::testing::WithParamInterface<LateCase> {
protected:
    int allowance() const { return GetParam().delay_frames + lag_frames_beyond_the_goals(GetParam()); }
};

// Locks within the slew floor, the delay and 2 frames; then, settled, holds
// one command with the face in the lock, never past it by more than a degree.
TEST_P(RigSmoothLate, LocksWithinTheSlewFloorAndTheDelayThenRestsStill)
{
    const LateCase& c = GetParam();
    rig_loop::Setup setup = late_setup(c);
    const double ppd = setup.camera.resolution.width / setup.camera.field_of_view;
    const rig::Direction face{90 + 200 / ppd, 90 - 60 / ppd};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const int floor = slew_floor({90, 90}, face, rig_loop::kSimRate, lock_degrees());
    double past = 0;
    int locked = -1;
    for (int n = 1; n <= floor + allowance() + 20 && locked < 0; ++n) {
        const rig_loop::Pass p = pass();
        past = std::max(past, p.shot.camera.pan - face.pan);
        if (p.locked())
            locked = n;
    }
    RecordProperty("slew_floor", floor);
    RecordProperty("lock_frames", locked);
    ASSERT_GE(locked, 1) << "no lock";
    EXPECT_LE(locked, floor + allowance() + 2) << "the slew floor is " << floor;
    // Settled once the picture shows where the mount went.
    for (const rig_loop::Pass& p : passes(static_cast<int>(c.fps)))
        past = std::max(past, p.shot.camera.pan - face.pan);
    const std::vector<rig_loop::Pass> rest = passes(static_cast<int>(5 * c.fps));
    for (const rig_loop::Pass& p : rest) {
        EXPECT_TRUE(p.locked()) << "frame " << p.shot.frame;
        EXPECT_EQ(p.command, rest.front().command) << "frame " << p.shot.frame;
        past = std::max(past, p.shot.camera.pan - face.pan);
    }
    EXPECT_EQ(rig_loop::reversals_per_second(rest, c.fps), 0);
    EXPECT_LE(past, 1.0) << "degrees past the face";
}

// Every jump re-locks within its slew floor, the delay and 3 frames, and
// the camera goes no more than a degree past the face.
TEST_P(RigSmoothLate, RelocksEachJumpWithinTheSlewFloorAndTheDelay)
{
    const LateCase& c = GetParam();
    rig_loop::Setup setup = late_setup(c);
    setup.path.kind = rig::PathKind::Jumps;
    setup.path.start = {96, 93};
    setup.path.dwell = 2;
    setup.path.places = {{-8, 3}, {4, -5}, {12, 2}, {0, 0}};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    // Four jumps, the last with half a dwell after it.
    const std::vector<rig_loop::Pass> run = passes(static_cast<int>(4.5 * setup.path.dwell * c.fps));
    int jumps = 0;
    for (size_t i = 1; i < run.size(); ++i) {
        const rig::Direction before = *run[i - 1].shot.face, face = *run[i].shot.face;
        if (before.pan == face.pan && before.tilt == face.tilt)
            continue;
        ++jumps;
        const int floor = slew_floor(run[i].shot.camera, face, rig_loop::kSimRate, lock_degrees());
        const double along_pan = face.pan - before.pan, along_tilt = face.tilt - before.tilt;
        const double length = std::hypot(along_pan, along_tilt);
        int relocked = -1;
        double past = 0;
        for (size_t j = i; j < run.size() && run[j].shot.face->pan == face.pan && run[j].shot.face->tilt == face.tilt;
             ++j) {
            if (relocked < 0 && run[j].locked())
                relocked = static_cast<int>(j - i) + 1;
            past = std::max(past, ((run[j].shot.camera.pan - face.pan) * along_pan +
                                   (run[j].shot.camera.tilt - face.tilt) * along_tilt) /
                                      length);
        }
        EXPECT_GE(relocked, 1) << "no lock after jump " << jumps;
        EXPECT_LE(relocked, floor + allowance() + 3) << "jump " << jumps << ": the slew floor is " << floor;
        EXPECT_LE(past, 1.0) << "overshoot after jump " << jumps;
    }
    EXPECT_EQ(jumps, 4);
}

// A face drifting to and fro: the camera stays on it within 0.8 degrees RMS.
TEST_P(RigSmoothLate, FollowsADriftWithinEightTenthsOfADegreeRms)
{
    const LateCase& c = GetParam();
    rig_loop::Setup setup = late_setup(c);
    setup.path.kind = rig::PathKind::Drift;
    setup.path.start = {93, 91};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const int second = static_cast<int>(c.fps);
    double rms = 0;
    ASSERT_NO_FATAL_FAILURE(rms_on_the_moving_face(2 * second, second, 10 * second, &rms));
    EXPECT_LE(rms, 0.8);
}

// The goals' two rigs: a camera 2 frames late at 30 frames a second, and 1
// frame late at 15, on servos lagging 50 ms.
INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothLate,
                         ::testing::Values(LateCase{"TwoFramesLag50At30", 30, 2, 50},
                                           LateCase{"OneFrameLag50At15", 15, 1, 50}),
                         late_name);
// The rest of the grid: 0 to 3 frames late, servos lagging 0, 50 or 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Sweep, RigSmoothLate,
    ::testing::Values(LateCase{"NoDelayLag50At30", 30, 0, 50}, LateCase{"NoDelayLag100At30", 30, 0, 100},
                      LateCase{"OneFrameNoLagAt30", 30, 1, 0}, LateCase{"OneFrameLag50At30", 30, 1, 50},
                      LateCase{"OneFrameLag100At30", 30, 1, 100}, LateCase{"TwoFramesNoLagAt30", 30, 2, 0},
                      LateCase{"TwoFramesLag100At30", 30, 2, 100}, LateCase{"ThreeFramesNoLagAt30", 30, 3, 0},
                      LateCase{"ThreeFramesLag50At30", 30, 3, 50}, LateCase{"ThreeFramesLag100At30", 30, 3, 100},
                      LateCase{"NoDelayLag50At15", 15, 0, 50}, LateCase{"NoDelayLag100At15", 15, 0, 100},
                      LateCase{"OneFrameNoLagAt15", 15, 1, 0}, LateCase{"OneFrameLag100At15", 15, 1, 100},
                      LateCase{"TwoFramesNoLagAt15", 15, 2, 0}, LateCase{"TwoFramesLag50At15", 15, 2, 50},
                      LateCase{"TwoFramesLag100At15", 15, 2, 100}, LateCase{"ThreeFramesNoLagAt15", 15, 3, 0},
                      LateCase{"ThreeFramesLag50At15", 15, 3, 50}, LateCase{"ThreeFramesLag100At15", 15, 3, 100}),
    late_name);

// --- The panel's delay or lag off the rig's --------------------------------------

class RigSmoothMisjudged : public RigSmooth, public ::testing::WithParamInterface<LateCase> {};

// With the delay a frame off or the lag off by a factor of two, the mount
// still comes to rest on the face, without a cycle: settled, it holds one
// command.
TEST_P(RigSmoothMisjudged, ComesToRestOnTheFaceWithoutACycle)
{
    const LateCase& c = GetParam();
    rig_loop::Setup setup = late_setup(c);
    setup.path.kind = rig::PathKind::Jumps;
    setup.path.start = {96, 93};
    setup.path.dwell = 3;
    setup.path.places = {{-8, 3}, {12, -4}, {0, 0}};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const int dwell = static_cast<int>(setup.path.dwell * c.fps);
    for (int place = 0; place < 4; ++place) {
        const std::vector<rig_loop::Pass> run = passes(dwell);
        // The last two seconds at each place: at rest and locked.
        const std::vector<rig_loop::Pass> rest(run.end() - static_cast<int>(2 * c.fps), run.end());
        for (const rig_loop::Pass& p : rest)
            EXPECT_TRUE(p.locked()) << "frame " << p.shot.frame;
        EXPECT_EQ(rig_loop::reversals_per_second(rest, c.fps), 0) << "place " << place;
        EXPECT_EQ(rest.front().command, rest.back().command) << "place " << place;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RigSmoothMisjudged, ::testing::Values(LateCase{"DelayAFrameLongAt15", 15, 1, 50, 1, 1}),
                         late_name);
INSTANTIATE_TEST_SUITE_P(
    Sweep, RigSmoothMisjudged,
    ::testing::Values(LateCase{"DelayAFrameShortAt15", 15, 1, 50, -1, 1}, LateCase{"LagHalvedAt15", 15, 1, 50, 0, 0.5},
                      LateCase{"LagDoubledAt15", 15, 1, 50, 0, 2}, LateCase{"DelayAFrameLongAt30", 30, 2, 50, 1, 1},
                      LateCase{"DelayAFrameShortAt30", 30, 2, 50, -1, 1}, LateCase{"LagHalvedAt30", 30, 2, 50, 0, 0.5},
                      LateCase{"LagDoubledAt30", 30, 2, 50, 0, 2}),
    late_name);

// --- The real firmware, in real time -------------------------------------------

#if ZARVO_HAVE_BOARD_EMU
// The firmware slews 2 degrees each 20 ms, so a frame of the camera's
// 30 a second gives it 100 / 30 degrees; its servos show up a little after
// the reply that says where they are going, hence a frame more than on the
// simulator.
TEST_F(RigSmooth, LocksOnTheEmulatedFirmwareWithinItsSlewFloor)
{
    ASSERT_NO_FATAL_FAILURE(lock_and_hold(rig_loop::Setup().camera, 2));
}

// Behind a typical USB camera on hobby servos (70 ms late, lagging 60 ms),
// the panel set to the same: the lock comes within the firmware's slew
// floor, the delay and the lag in frames and 2 frames. The lag counts here
// as it does not on the simulator: the firmware's pulse is still slewing
// when it reaches the face's angle, and the servo behind it needs about a
// lag more to come within the lock (the 2 frames are the firmware's own,
// as without delay and lag).
TEST_F(RigSmooth, LocksOnTheEmulatedFirmwareBehindALateCameraWithinItsSlewFloorAndTheDelay)
{
    const rig::CameraOptions camera = rig::typical_chain(rig_loop::Setup().camera);
    const double delay_frames = camera.delay_ms / 1000 * camera.fps;
    const double lag_frames = std::ceil(camera.servo_lag_ms / 1000 * camera.fps);
    ASSERT_NO_FATAL_FAILURE(lock_and_hold(camera, delay_frames + lag_frames + 2));
    EXPECT_FALSE(loop->app->camera_chain().ideal());
}
#endif

}  // namespace
