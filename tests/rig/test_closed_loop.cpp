// SPDX-License-Identifier: GPL-3.0-or-later
// The whole loop closed: the tracker's own window and controller, pass by
// pass, with the rig's camera, the real link over a pseudo-terminal and a
// board stand-in whose servos turn the camera. What the tracker commands
// changes what it sees next.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app_fixture.h"
#include "tools/rig/board_stand_in.h"
#include "rig_support.h"

using namespace zarvo_test;
using namespace rig_test;

namespace {

constexpr int kLockRadius = 40;  // the controller's, in camera pixels
constexpr int kSimRate = 3;      // degrees the simulator moves per command

// Limits as typed into the panel.
struct Limits {
    int min_pan = 0, max_pan = 180, min_tilt = 0, max_tilt = 180;
};

struct LoopSetup {
    rig::PathOptions path;
    rig::CameraOptions camera = stepped_camera();
    Limits limits;
    bool invert_pan = false, invert_tilt = false;
    rig::BoardKind board = rig::BoardKind::Simulator;
};

// What one pass left behind.
struct Pass {
    double target_pan, target_tilt;
    int led;
    bool found;
    rig::Rig::Shot shot;  // the picture this pass worked on
    bool locked() const { return led == 1; }
};

// --- The proportional law, as a model ---------------------------------------
//
// Each frame the targets move by the face's offset in aiming units
// (opr::kAimUnitX pixels for pan, opr::kAimUnitY for tilt) times the
// sensitivity, towards the face (away
// on an inverted axis), clamped to the typed limits. The board then moves
// each servo to the truncated target, at most kSimRate degrees a command,
// and the next frame is taken where the servos are. A frame is locked when
// the face lies less than kLockRadius pixels from the centre.
// Where the targets and the servos stand before a frame.
struct LawState {
    double target_pan = 90, target_tilt = 90;
    double servo_pan = 90, servo_tilt = 90;
};

struct Law {
    using State = LawState;
    double ppd;
    Limits limits;
    bool invert_pan = false, invert_tilt = false;
    bool reversed_pan = false, reversed_tilt = false;
    int rate = kSimRate;

    // Where the face finder sees the face: its offset from the picture
    // centre in pixels, `bias` pixels off the true one.
    cv::Point2d offset(rig::Direction face, const State& s, cv::Point2d bias = {}) const
    {
        const double camera_pan = reversed_pan ? 180 - s.servo_pan : s.servo_pan;
        const double camera_tilt = reversed_tilt ? 180 - s.servo_tilt : s.servo_tilt;
        return cv::Point2d((face.pan - camera_pan) * ppd, (face.tilt - camera_tilt) * ppd) + bias;
    }
    double servo_step(double held, double target) const
    {
        target = std::clamp(std::trunc(target), 0.0, 180.0);
        if (rate == 0)
            return target;
        return held + std::clamp(target - held, double(-rate), double(rate));
    }
    void frame(rig::Direction face, State& s, cv::Point2d bias = {}) const
    {
        const cv::Point2d d = offset(face, s, bias);
        s.target_pan += (invert_pan ? -1 : 1) * d.x / opr::kAimUnitX;
        s.target_pan = std::clamp(s.target_pan, double(limits.min_pan), double(limits.max_pan));
        s.target_tilt += (invert_tilt ? -1 : 1) * d.y / opr::kAimUnitY;
        s.target_tilt = std::clamp(s.target_tilt, double(limits.min_tilt), double(limits.max_tilt));
        s.servo_pan = servo_step(s.servo_pan, s.target_pan);
        s.servo_tilt = servo_step(s.servo_tilt, s.target_tilt);
    }
    // The number of tracking frames until the face, standing at `face` and
    // seen `bias` pixels off, is first seen inside the lock radius, counting
    // that frame (1: the first frame already is); -1 if it never is.
    int frames_to_lock(rig::Direction face, State s = {}, cv::Point2d bias = {}) const
    {
        for (int n = 1; n <= 2000; ++n) {
            const cv::Point2d d = offset(face, s, bias);
            if (std::hypot(d.x, d.y) < kLockRadius)
                return n;
            frame(face, s, bias);
        }
        return -1;
    }
};

// The face finder's centre lies a few pixels off the face's true centre
// (its rectangle moves in steps of its own, more of them the larger the face
// shows), and the law adds up what it sees frame after frame: the lock comes
// within the frames the law gives for a finder that is off by up to this
// much, either way on either axis.
double finder_tolerance(double ppd) { return 5 * std::max(1.0, ppd / rig::Scene::kPhotoPixelsPerDegree); }

struct LockWindow {
    int earliest, latest;  // frames, counted as Law::frames_to_lock counts them
};
LockWindow lock_window(const Law& law, rig::Direction face, LawState s = {})
{
    const double t = finder_tolerance(law.ppd);
    LockWindow window{1 << 30, -1};
    // The frame count is not monotonic in the error (a larger error moves
    // the targets sooner but locks later), so every quarter of it is tried.
    for (int i = -4; i <= 4; ++i)
        for (int j = -4; j <= 4; ++j) {
            const int n = law.frames_to_lock(face, s, {t * i / 4, t * j / 4});
            if (n < 0)
                return {-1, -1};
            window.earliest = std::min(window.earliest, n);
            window.latest = std::max(window.latest, n);
        }
    return window;
}

class RigClosedLoop : public ::testing::Test {
protected:
    WorkDir work;
    CoutCapture out;
    std::unique_ptr<rig::BoardStandIn> board;
    std::shared_ptr<rig::Rig> world;
    std::unique_ptr<App> app;

    std::string trace;  // one line a pass, shown when a test fails

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "the passes:\n" << trace;
    }

    void SetUp() override
    {
        ASSERT_FALSE(photo().empty());
        ASSERT_NO_FATAL_FAILURE(load_cascade());
    }

    // Starts the board, the rig and the window, applies the panel, connects.
    void start(const LoopSetup& setup)
    {
        if (setup.board == rig::BoardKind::Simulator) {
            board = std::make_unique<rig::BoardStandIn>(
                setup.board, ZARVO_BOARD_SIM_BIN,
                std::vector<std::string>{"--ready-delay", "100", "--rate", std::to_string(kSimRate)});
        } else {
#if ZARVO_HAVE_BOARD_EMU
            board = std::make_unique<rig::BoardStandIn>(setup.board, ZARVO_BOARD_EMU_BIN,
                                                        std::vector<std::string>{ZARVO_FIRMWARE_ELF});
#endif
        }
        ASSERT_TRUE(board);
        world = std::make_shared<rig::Rig>(setup.camera, setup.path, photo(),
                                           [b = board.get()] { return b->servo_angles(); });
        App::Environment environment;
        environment.open_camera = [w = world](int index) { return w->open_camera(index); };
        environment.random = [] { return 0.5; };
        environment.enter_frame_loop = false;
        app = std::make_unique<App>(environment);

        app->MinPanlineEdit->setText(QString::number(setup.limits.min_pan));
        app->MaxPanlineEdit->setText(QString::number(setup.limits.max_pan));
        app->MinTiltlineEdit->setText(QString::number(setup.limits.min_tilt));
        app->MaxTiltlineEdit->setText(QString::number(setup.limits.max_tilt));
        app->PanSensivityEdit->setText("1");
        app->TiltSensivityEdit->setText("1");
        app->InvertPan_checkbox->setChecked(setup.invert_pan);
        app->InvertTilt_checkbox->setChecked(setup.invert_tilt);
        app->CameraIDEdit->setText("0");
        out.clear();
        app->UpdateButton->click();
        ASSERT_EQ(out.text(), "values updated\n");

        app->COMlineEdit->setText(QString::fromStdString(board->port()));
        // Connect lands in a pass's event pump; that pass sends <90,90,0>.
        QMetaObject::invokeMethod(app->ConnectButton, "click", Qt::QueuedConnection);
        app->record_pass();
        ASSERT_TRUE(app->is_connected) << out.text();
    }

    Pass pass()
    {
        app->record_pass();
        const rig::Rig::Shot shot = world->last_shot();
        char line[160];
        std::snprintf(line, sizeof line, "frame %ld servo %.2f %.2f targets %.3f %.3f mode %d%s\n", shot.frame,
                      shot.servo.pan, shot.servo.tilt, app->target_pan, app->target_tilt, app->LedMode(),
                      shot.face ? "" : " (no one in the room)");
        trace += line;
        return Pass{app->target_pan, app->target_tilt, app->LedMode(), app->face_detected, shot};
    }
    std::vector<Pass> passes(int n)
    {
        std::vector<Pass> run;
        for (int i = 0; i < n; ++i)
            run.push_back(pass());
        return run;
    }
    // Passes until the first locked one, at most `limit`; 0-based index or -1.
    int pass_until_locked(std::vector<Pass>& run, int limit)
    {
        for (int i = 0; i < limit; ++i) {
            run.push_back(pass());
            if (run.back().locked())
                return static_cast<int>(run.size()) - 1;
        }
        return -1;
    }

    // Passes until the first lock on a face standing at `face`, which must
    // come within the law's window; then, once the law has the face well
    // inside the circle, twenty more that must all be locked. Returns the
    // passes up to the first lock.
    std::vector<Pass> lock_as_the_law_predicts(const Law& law, rig::Direction face)
    {
        const LockWindow window = lock_window(law, face);
        EXPECT_GT(window.earliest, 3) << "the face should start outside the circle";
        std::vector<Pass> run;
        const int locked_at = pass_until_locked(run, window.latest + 10);
        RecordProperty("predicted_frames", std::to_string(window.earliest) + ".." + std::to_string(window.latest));
        RecordProperty("lock_frames", locked_at + 1);
        EXPECT_GE(locked_at, 0) << "no lock; the law predicts frames " << window.earliest << " to " << window.latest;
        if (locked_at < 0)
            return run;
        EXPECT_GE(locked_at + 1, window.earliest);
        EXPECT_LE(locked_at + 1, window.latest);
        std::vector<Pass> more;
        while (static_cast<int>(run.size() + more.size()) < window.latest)
            more.push_back(pass());
        for (const Pass& p : passes(20))
            EXPECT_TRUE(p.locked()) << "after the lock, frame " << p.shot.frame;
        return run;
    }
};

// --- Lock from a face off centre ------------------------------------------

struct LockCase {
    const char* name;
    cv::Size resolution;
    double fov;
    cv::Point2d offset;  // where the face first shows, pixels from the centre
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class RigLock : public RigClosedLoop, public ::testing::WithParamInterface<LockCase> {};

TEST_P(RigLock, LocksWithinTheFramesTheLawPredicts)
{
    const LockCase& c = GetParam();
    LoopSetup setup;
    setup.camera = stepped_camera(c.resolution, c.fov);
    const double ppd = c.resolution.width / c.fov;
    const rig::Direction face{90 + c.offset.x / ppd, 90 + c.offset.y / ppd};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));

    const std::vector<Pass> run = lock_as_the_law_predicts(Law{ppd, setup.limits}, face);
    ASSERT_FALSE(run.empty());
    ASSERT_TRUE(run.back().locked());
    // The first tracking step shows the offset the face was placed at, and
    // until the lock every frame saw the face off centre.
    EXPECT_NEAR((run[0].target_pan - 90) * opr::kAimUnitX, c.offset.x, finder_tolerance(ppd));
    EXPECT_NEAR((run[0].target_tilt - 90) * opr::kAimUnitY, c.offset.y, finder_tolerance(ppd));
    for (size_t i = 0; i + 1 < run.size(); ++i)
        EXPECT_EQ(run[i].led, 2) << "pass " << i;
    // The camera points at the face.
    const rig::Direction camera = world->last_shot().camera;
    EXPECT_LT(std::hypot(camera.pan - face.pan, camera.tilt - face.tilt) * ppd, kLockRadius);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigLock,
                         // 200 pixels below needs the taller picture: in 640 x 480 the face would
                         // reach past the bottom edge.
                         ::testing::Values(LockCase{"Right200", {640, 480}, 60, {200, 0}},
                                           LockCase{"Below150", {640, 480}, 60, {0, 150}},
                                           LockCase{"LeftAbove", {640, 480}, 60, {-150, -130}},
                                           LockCase{"Right200Wide", {640, 480}, 90, {200, 0}},
                                           LockCase{"Right200At1280", {1280, 720}, 60, {200, 0}},
                                           LockCase{"Below200At1280", {1280, 720}, 60, {0, 200}}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// --- A drifting face ---------------------------------------------------------

// The fastest drift (sideways speed, degrees per frame; up and down at half
// of it) whose steady lag stays inside `radius` pixels: the law lags a face
// moving u degrees a frame by u / (ppd / kAimUnitX) degrees sideways and by
// (u / 2) / (ppd / kAimUnitY) up and down, that is kAimUnitX u and
// kAimUnitY u / 2 pixels, and
// the truncation of the targets adds up to one degree on each axis.
double followable_drift(double ppd, double radius)
{
    double low = 0, high = 1;
    for (int i = 0; i < 60; ++i) {
        const double u = (low + high) / 2;
        const double lag = std::hypot(opr::kAimUnitX * u + ppd, opr::kAimUnitY / 2 * u + ppd);
        (lag < radius ? low : high) = u;
    }
    return low;
}

struct DriftCase {
    const char* name;
    double speed_factor;  // times the followable speed
    bool follows;
};
void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class RigDrift : public RigClosedLoop, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(RigDrift, StaysLockedOnlyAtASpeedTheLawCanFollow)
{
    const DriftCase& c = GetParam();
    LoopSetup setup;
    const double ppd = 640 / 60.0;
    // Ten pixels of the lock radius are left to the face finder's own steps.
    const double per_frame = followable_drift(ppd, kLockRadius - 10) * c.speed_factor;
    setup.path.kind = rig::PathKind::Drift;
    setup.path.start = {93, 91};
    setup.path.speed = per_frame * setup.camera.fps;
    ASSERT_NO_FATAL_FAILURE(start(setup));

    std::vector<Pass> run;
    ASSERT_GE(pass_until_locked(run, 120), 0);
    const std::vector<Pass> drifting = passes(200);
    int locked = 0, turns = 0;
    for (size_t i = 0; i < drifting.size(); ++i) {
        const Pass& p = drifting[i];
        locked += p.locked();
        EXPECT_TRUE(p.found);
        if (i >= 2) {
            const double before = drifting[i - 1].shot.face->pan - drifting[i - 2].shot.face->pan;
            const double now = p.shot.face->pan - drifting[i - 1].shot.face->pan;
            turns += (before > 0) != (now > 0);
        }
    }
    // It did drift, and turned at least once on the way.
    EXPECT_GE(turns, 1);
    const double share = double(locked) / drifting.size();
    RecordProperty("locked_share_percent", static_cast<int>(100 * share));
    if (c.follows) {
        EXPECT_GE(share, 0.95) << "at " << setup.path.speed << " degrees a second";
    } else {
        EXPECT_LE(share, 0.5) << "at " << setup.path.speed << " degrees a second";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RigDrift,
                         ::testing::Values(DriftCase{"FollowableSpeed", 1, true},
                                           DriftCase{"FourTimesFaster", 4, false}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// --- A face that jumps -------------------------------------------------------

TEST_F(RigClosedLoop, JumpLosesTheLockAndTheLawRegainsIt)
{
    LoopSetup setup;
    const double ppd = 640 / 60.0;
    setup.path.kind = rig::PathKind::Jumps;
    setup.path.start = {92, 91};
    setup.path.dwell = 3;  // 90 frames
    setup.path.places = {{15, 3}, {0, 0}};
    ASSERT_NO_FATAL_FAILURE(start(setup));
    const Law law{ppd, setup.limits};

    std::vector<Pass> run;
    ASSERT_GE(pass_until_locked(run, 80), 0);
    // The passes' frames are numbered from the connect pass's frame 0.
    for (const int jump_frame : {90, 180}) {
        while (run.back().shot.frame < jump_frame - 1)
            run.push_back(pass());
        const Pass before = run.back();
        ASSERT_TRUE(before.locked()) << "not locked before the jump at frame " << jump_frame;
        run.push_back(pass());
        const Pass jumped = run.back();
        ASSERT_EQ(jumped.shot.frame, jump_frame);
        ASSERT_EQ(jumped.led, 2) << "the jump did not lose the lock";

        // From where the targets and the mount stood, the law needs this many frames.
        const Law::State state{before.target_pan, before.target_tilt, jumped.shot.servo.pan, jumped.shot.servo.tilt};
        const LockWindow window = lock_window(law, *jumped.shot.face, state);
        ASSERT_GT(window.earliest, 3);
        std::vector<Pass> after{jumped};
        const int relocked = pass_until_locked(after, window.latest + 10);
        ASSERT_GE(relocked, 0) << "no lock after the jump at frame " << jump_frame;
        EXPECT_GE(relocked + 1, window.earliest) << "jump at frame " << jump_frame;
        EXPECT_LE(relocked + 1, window.latest) << "jump at frame " << jump_frame;
        run.insert(run.end(), after.begin() + 1, after.end());
    }
}

// --- Servos mounted the other way round --------------------------------------

struct ReversedCase {
    const char* name;
    bool reversed_pan, reversed_tilt;
    bool invert_pan, invert_tilt;
    cv::Point2d offset;  // where the face first shows, pixels from the centre
};
void PrintTo(const ReversedCase& c, std::ostream* os) { *os << c.name; }

class RigReversed : public RigClosedLoop, public ::testing::WithParamInterface<ReversedCase> {};

// Limits 80..100 on both axes: far enough for the lock, near enough that a
// runaway reaches its limit with the face still in the picture.
TEST_P(RigReversed, MatchingInvertLocksAndAMismatchRunsAwayToTheLimit)
{
    const ReversedCase& c = GetParam();
    LoopSetup setup;
    const double ppd = 640 / 60.0;
    setup.limits = {80, 100, 80, 100};
    setup.camera.reversed_pan = c.reversed_pan;
    setup.camera.reversed_tilt = c.reversed_tilt;
    setup.invert_pan = c.invert_pan;
    setup.invert_tilt = c.invert_tilt;
    const rig::Direction face{90 + c.offset.x / ppd, 90 + c.offset.y / ppd};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));

    Law law{ppd, setup.limits, c.invert_pan, c.invert_tilt, c.reversed_pan, c.reversed_tilt};
    const bool matched = c.reversed_pan == c.invert_pan && c.reversed_tilt == c.invert_tilt;
    if (matched) {
        lock_as_the_law_predicts(law, face);
        return;
    }
    // The law has no lock to offer: it pushes the target to the limit on the
    // face's side (the typed Max: the face is right of or below the centre),
    // where it stays, with the face in view and never locked.
    EXPECT_EQ(lock_window(law, face).latest, -1);
    const std::vector<Pass> run = passes(150);
    int at_limit_from = -1;
    for (int i = 0; i < static_cast<int>(run.size()); ++i) {
        const Pass& p = run[i];
        EXPECT_FALSE(p.locked()) << "pass " << i;
        EXPECT_TRUE(p.found) << "pass " << i;
        const double target = c.reversed_pan ? p.target_pan : p.target_tilt;
        if (target == 100 && at_limit_from < 0)
            at_limit_from = i;
        if (at_limit_from >= 0) {
            EXPECT_EQ(target, 100) << "pass " << i;
        }
    }
    ASSERT_GE(at_limit_from, 0) << "never reached the limit";
    EXPECT_LT(at_limit_from, 60);
    // The mount sits at the limit with the face further off than it began.
    const rig::Rig::Shot shot = run.back().shot;
    EXPECT_EQ(c.reversed_pan ? shot.servo.pan : shot.servo.tilt, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RigReversed,
    ::testing::Values(ReversedCase{"PanReversedInvertTicked", true, false, true, false, {100, 0}},
                      ReversedCase{"PanReversedInvertNotTicked", true, false, false, false, {100, 0}},
                      ReversedCase{"TiltReversedInvertTicked", false, true, false, true, {0, 60}},
                      ReversedCase{"TiltReversedInvertNotTicked", false, true, false, false, {0, 60}}),
    [](const ::testing::TestParamInfo<ReversedCase>& info) { return std::string(info.param.name); });

// --- The face walks out ------------------------------------------------------

TEST_F(RigClosedLoop, FaceLostHoldsFiftyFramesThenRoams)
{
    LoopSetup setup;
    setup.path.kind = rig::PathKind::WalkOut;
    setup.path.start = {92, 91};
    setup.path.dwell = 2;
    setup.path.door_pan = 112;
    setup.path.speed = 20;
    setup.path.away = 1e6;  // does not come back
    ASSERT_NO_FATAL_FAILURE(start(setup));

    std::vector<Pass> run;
    ASSERT_GE(pass_until_locked(run, 60), 0);
    int lost = -1;
    for (int i = 0; i < 200 && lost < 0; ++i) {
        run.push_back(pass());
        if (!run.back().found)
            lost = static_cast<int>(run.size()) - 1;
    }
    ASSERT_GE(lost, 0) << "the face never left";
    const Pass last_seen = run[lost - 1];
    ASSERT_TRUE(last_seen.found);
    // It had followed the face towards the door.
    EXPECT_GT(last_seen.target_pan, 100);

    const std::vector<Pass> after = passes(150);
    std::vector<Pass> faceless{run[lost]};
    faceless.insert(faceless.end(), after.begin(), after.end());
    for (size_t i = 0; i < faceless.size(); ++i) {
        EXPECT_FALSE(faceless[i].found) << "faceless pass " << i;
        EXPECT_EQ(faceless[i].led, 0) << "faceless pass " << i;
    }
    // Fifty face-less frames hold the targets where the face was last seen.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(faceless[i].target_pan, last_seen.target_pan) << "faceless pass " << i;
        EXPECT_EQ(faceless[i].target_tilt, last_seen.target_tilt) << "faceless pass " << i;
    }
    // Then it roams: one degree a frame, towards the first destination 90/90.
    for (size_t i = 50; i < faceless.size(); ++i) {
        const Pass& p = faceless[i];
        const Pass& q = faceless[i - 1];
        EXPECT_LE(std::abs(p.target_pan - q.target_pan), 1) << "faceless pass " << i;
        EXPECT_LE(std::abs(p.target_tilt - q.target_tilt), 1) << "faceless pass " << i;
    }
    EXPECT_EQ(faceless[50].target_pan, last_seen.target_pan - 1);
    EXPECT_LT(faceless.back().target_pan, last_seen.target_pan - 10);
}

// --- The real firmware -------------------------------------------------------

#if ZARVO_HAVE_BOARD_EMU
// In real time: the camera keeps its 30 frames a second, the firmware slews
// its servos (2 degrees each 20 ms) and the servos show up a little later
// than the reply, so the loop lags and the bound is looser.
TEST_F(RigClosedLoop, LocksOnTheEmulatedFirmwareInRealTime)
{
    LoopSetup setup;
    setup.board = rig::BoardKind::Emulator;
    setup.camera.wait_for_frame = true;
    const double ppd = 640 / 60.0;
    const rig::Direction face{90 + 200 / ppd, 90};
    setup.path = still_at(face.pan, face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup));

    const Law law{ppd, setup.limits, false, false, false, false, /*rate=*/0};
    const LockWindow window = lock_window(law, face);
    const int bound = 2 * window.latest + 30;
    std::vector<Pass> run;
    const int locked_at = pass_until_locked(run, bound);
    ASSERT_GE(locked_at, 0) << "no lock within " << bound << " frames; without the lag the law "
                            << "predicts " << window.earliest << " to " << window.latest;
    RecordProperty("predicted_frames", std::to_string(window.earliest) + ".." + std::to_string(window.latest));
    RecordProperty("lock_frames", locked_at + 1);
    // Lag only delays it.
    EXPECT_GE(locked_at + 1, window.earliest);
    // Once the mount has settled (the first lock comes at the edge of the
    // circle, where the finder's own steps can still flicker it), it holds.
    while (static_cast<int>(run.size()) < 2 * window.latest)
        run.push_back(pass());
    for (const Pass& p : passes(30))
        EXPECT_TRUE(p.locked()) << "frame " << p.shot.frame;
}
#endif

}  // namespace
