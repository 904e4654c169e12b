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
#include "vision/neural_face.h"
#include "work_dir.h"

using namespace rig_test;

namespace {

constexpr int kLockRadius = 40;  // the window's, in camera pixels

// How far the camera points from the face (degrees).
double error_of(const rig_loop::Pass& p)
{
    return std::hypot(p.shot.camera.pan - p.shot.face->pan, p.shot.camera.tilt - p.shot.face->tilt);
}

// A camera size, named as the tests are, and the face finder (empty: the
// form's, the cascade).
struct SizeCase {
    const char* name;
    cv::Size size;
    const char* finder = "";
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
std::string size_name(const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; }

class RigSmooth : public ::testing::Test {
protected:
    zarvo_test::WorkDir work;
    zarvo_test::QuietConsole quiet;
    std::unique_ptr<rig_loop::Loop> loop;
    std::ostringstream trace;

    void SetUp() override
    {
        ASSERT_TRUE(work.ready());
        ASSERT_FALSE(photo().empty());
        ASSERT_NO_FATAL_FAILURE(load_cascade());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "the passes:\n" << trace.str();
    }
    void start(rig_loop::Setup setup)
    {
        setup.profile = "Smooth";
        if (setup.finder == "Neural") {
            // The neural finder's model, where the setup fetched it.
            const QString model = QString::fromUtf8(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;
            if (!QFile::exists(model))
                GTEST_SKIP() << "no model at " << model.toStdString() << " (scripts/setup.sh fetches it)";
            const QString here = work.path(opr::kFaceModelFile);
            ASSERT_TRUE(QFile::exists(here) || QFile::copy(model, here));
        }
        std::string error;
        loop = std::make_unique<rig_loop::Loop>(setup, photo(), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(loop->app->tracking_profile(), App::TrackingProfile::Smooth);
        ASSERT_EQ(loop->app->face_finder(),
                  setup.finder == "Neural" ? App::FaceFinder::Neural : App::FaceFinder::Cascade);
    }
    rig_loop::Pass pass()
    {
        rig_loop::Pass p = loop->pass();
        trace << rig_loop::trace_line(p);
        return p;
    }
    std::vector<rig_loop::Pass> passes(int n)
    {
        std::vector<rig_loop::Pass> run;
        for (int i = 0; i < n; ++i)
            run.push_back(pass());
        return run;
    }
    double ppd() const { return loop->world->pixels_per_degree(); }
    double lock_degrees() const { return kLockRadius / ppd(); }
    // Passes until the first locked one, at most `limit`; the count of passes
    // taken (the locked one included), or -1.
    int frames_until_locked(int limit)
    {
        for (int n = 1; n <= limit; ++n)
            if (pass().locked())
                return n;
        return -1;
    }
};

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
    ASSERT_GE(frames_until_locked(60), 1);
    passes(30);  // settled on the moving face
    double sum = 0;
    const std::vector<rig_loop::Pass> run = passes(300);
    for (const rig_loop::Pass& p : run) {
        ASSERT_TRUE(p.found) << "frame " << p.shot.frame;
        sum += error_of(p) * error_of(p);
    }
    const double rms = std::sqrt(sum / run.size());
    RecordProperty("rms_millidegrees", static_cast<int>(1000 * rms));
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

// --- The real firmware, in real time -------------------------------------------

#if ZARVO_HAVE_BOARD_EMU
// The firmware slews 2 degrees each 20 ms, so a frame of the camera's
// 30 a second gives it 100 / 30 degrees; its servos show up a little after
// the reply that says where they are going, hence a frame more than on the
// simulator.
TEST_F(RigSmooth, LocksOnTheEmulatedFirmwareWithinItsSlewFloor)
{
    rig_loop::Setup setup;
    setup.emulator = true;
    setup.camera.wait_for_frame = true;
    const double ppd = setup.camera.resolution.width / setup.camera.field_of_view;
    const rig::Direction face{90 + 200 / ppd, 90};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const double per_frame = 2.0 / 0.020 / setup.camera.fps;
    const int floor = slew_floor({90, 90}, face, per_frame, lock_degrees());
    const int locked = frames_until_locked(floor + 30);
    RecordProperty("slew_floor", floor);
    RecordProperty("lock_frames", locked);
    ASSERT_GE(locked, 1) << "no lock";
    EXPECT_LE(locked, floor + 2) << "the slew floor is " << floor;
    // In real time a pass that misses its frame's time on a loaded machine
    // may see the face a moment off centre; one or two such passes are the
    // machine's, more are the law's.
    int unlocked = 0;
    std::string which;
    for (const rig_loop::Pass& p : passes(30)) {
        if (!p.locked()) {
            ++unlocked;
            which += " " + std::to_string(p.shot.frame);
        }
    }
    EXPECT_LE(unlocked, 2) << "unlocked after the lock at frames" << which;
}
#endif

}  // namespace
