// SPDX-License-Identifier: GPL-3.0-or-later
// Smooth's operator choices with the loop closed through the window, on the
// board simulator slewing kSimRate degrees a command: each speed preset's
// largest slew over the jumps path, the face held with head room, what the
// mount does after a walkout with "Go home" and with "Hold", and a click
// that picks the second of two people. The bounds come from the rig's
// geometry and the simulator's rate.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <QLabel>
#include <QPushButton>

#include "console.h"
#include "loop_driver.h"
#include "rig_support.h"
#include "slew_floor.h"
#include "smooth_fixture.h"
#include "work_dir.h"

using namespace rig_test;

namespace {

double distance(rig::Direction a, rig::Direction b) { return std::hypot(a.pan - b.pan, a.tilt - b.tilt); }

class RigOperator : public RigSmooth {
protected:
    // Smooth with the panel's lists set to these choices.
    void start(rig_loop::Setup setup, const char* framing, const char* speed, const char* after_loss)
    {
        setup.framing = framing;
        setup.speed = speed;
        setup.after_loss = after_loss;
        ASSERT_NO_FATAL_FAILURE(RigSmooth::start(setup));
    }
};

// --- Speed ------------------------------------------------------------------------

struct SpeedCase {
    const char* name;
    double rate;  // the preset's, degrees a second
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }
class RigOperatorSpeed : public RigOperator, public ::testing::WithParamInterface<SpeedCase> {};

// Over the jumps path the mount's largest slew is within 10 % of the
// preset's rate, or of the simulator's own where that is lower.
TEST_P(RigOperatorSpeed, LargestSlewIsThePresetsRateOrTheMounts)
{
    rig_loop::Setup setup;
    setup.path.kind = rig::PathKind::Jumps;
    setup.path.start = {96, 93};
    setup.path.dwell = 2;
    ASSERT_NO_FATAL_FAILURE(start(setup, "Centre", GetParam().name, "Roam"));
    EXPECT_EQ(loop->app->smooth_settings().speed_cap, GetParam().rate);
    const double fps = setup.camera.fps;
    const std::vector<rig_loop::Pass> run = passes(static_cast<int>(6.5 * setup.path.dwell * fps));
    const double expected = std::min(GetParam().rate, rig_loop::kSimRate * fps);
    const double largest = rig_loop::largest_slew(run, fps);
    RecordProperty("largest_slew_millidegrees", static_cast<int>(1000 * largest));
    EXPECT_NEAR(largest, expected, 0.1 * expected);
    // And every jump is still followed to a lock.
    EXPECT_TRUE(run.back().locked());
}

INSTANTIATE_TEST_SUITE_P(Cases, RigOperatorSpeed, ::testing::Values(SpeedCase{"Slow", 30}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Sweep, RigOperatorSpeed, ::testing::Values(SpeedCase{"Normal", 60}, SpeedCase{"Fast", 240}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// --- Head room -------------------------------------------------------------------

struct FramingCase {
    const char* name;
    cv::Size resolution;
    rig::Direction face;
};
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
class RigOperatorHeadRoom : public RigOperator, public ::testing::WithParamInterface<FramingCase> {};

// At rest the face's centre sits within 2 % of the picture's height of the
// point a sixth of the height above the middle, locked about it.
TEST_P(RigOperatorHeadRoom, FaceAtRestSitsASixthOfTheHeightAboveTheMiddle)
{
    const FramingCase& c = GetParam();
    rig_loop::Setup setup;
    setup.camera.resolution = c.resolution;
    setup.path = still_at(c.face.pan, c.face.tilt);
    ASSERT_NO_FATAL_FAILURE(start(setup, "Head room", "Fast", "Roam"));
    ASSERT_GE(frames_until_locked(60), 1);
    passes(30);
    const double height = c.resolution.height;
    double worst = 0;
    for (const rig_loop::Pass& p : passes(60)) {
        EXPECT_TRUE(p.locked()) << "frame " << p.shot.frame;
        // Where the face shows, in pixels from the middle (+ below).
        const double x = (p.shot.face->pan - p.shot.camera.pan) * ppd();
        const double y = (p.shot.face->tilt - p.shot.camera.tilt) * ppd();
        worst = std::max(worst, std::hypot(x, y + height / 6));
    }
    RecordProperty("worst_pixels_from_the_framing_point", static_cast<int>(std::lround(worst)));
    EXPECT_LE(worst, 0.02 * height);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigOperatorHeadRoom,
                         ::testing::Values(FramingCase{"At960", {960, 540}, {97.3, 88.6}}),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Sweep, RigOperatorHeadRoom,
                         ::testing::Values(FramingCase{"At640", {640, 480}, {84.4, 95.2}},
                                           FramingCase{"At960Left", {960, 540}, {81.8, 96.4}}),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// --- After a loss ------------------------------------------------------------------

struct LossCase {
    const char* name;
    const char* after_loss;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
class RigOperatorWalkout : public RigOperator, public ::testing::WithParamInterface<LossCase> {};

// The person stands, Set home takes where the mount points, then they walk
// out of the door. "Go home": once the hold has run out the mount is home
// within the slew time and 2 frames, and stays there until the face is
// back. "Hold": it does not move until then.
TEST_P(RigOperatorWalkout, AfterTheHoldGoesHomeOrHoldsUntilTheFaceIsBack)
{
    const bool home = std::string(GetParam().after_loss) == "Go home";
    rig_loop::Setup setup;
    setup.path.kind = rig::PathKind::WalkOut;
    setup.path.start = {92, 91};
    setup.path.dwell = 3;
    setup.path.door_pan = 112;
    setup.path.speed = 20;
    setup.path.away = 5;
    ASSERT_NO_FATAL_FAILURE(start(setup, "Centre", "Fast", GetParam().after_loss));
    const double fps = setup.camera.fps;
    ASSERT_GE(frames_until_locked(60), 1);
    passes(20);
    auto* set_home = loop->app->find_widget<QPushButton>("SetHomeButton");
    ASSERT_TRUE(set_home);
    ASSERT_TRUE(set_home->isEnabled());
    set_home->click();
    const rig::Direction home_at{loop->app->current_pan.toDouble(), loop->app->current_tilt.toDouble()};
    EXPECT_EQ(loop->app->smooth_settings().home_pan, home_at.pan);
    EXPECT_EQ(loop->app->smooth_settings().home_tilt, home_at.tilt);

    // Until the face is lost.
    std::vector<rig_loop::Pass> run;
    for (int n = 0; n < 6 * fps && (run.empty() || run.back().found); ++n)
        run.push_back(pass());
    ASSERT_FALSE(run.back().found) << "the face was never lost";
    const rig_loop::Pass lost = run.back();
    const int hold_frames = static_cast<int>(std::round(aim::SmoothSettings{}.hold_time * fps));
    // The hold: the command stays.
    for (const rig_loop::Pass& p : passes(hold_frames - 1))
        EXPECT_EQ(p.command, lost.command) << "frame " << p.shot.frame;
    const rig_loop::Pass held = pass();
    const int floor = slew_floor(held.shot.camera, home_at, rig_loop::kSimRate, 1e-6);
    int arrived = -1, moved = 0;
    std::vector<rig_loop::Pass> away;
    std::optional<aim::SmoothPhase> phase;  // while away
    for (rig_loop::Pass p = held; !p.found && away.size() < 10 * fps; p = pass()) {
        away.push_back(p);
        phase = loop->app->smooth_phase();
        if (arrived < 0 && distance(p.shot.camera, home_at) < 1e-6)
            arrived = static_cast<int>(away.size());
        moved += p.command != lost.command;
    }
    ASSERT_TRUE(away.size() < 10 * fps) << "the face never came back";
    RecordProperty("slew_floor", floor);
    RecordProperty("home_frames", arrived);
    if (home) {
        ASSERT_GE(arrived, 1) << "never home";
        EXPECT_LE(arrived, floor + 2) << "the slew floor is " << floor;
        for (size_t i = static_cast<size_t>(arrived); i < away.size(); ++i)
            EXPECT_LT(distance(away[i].shot.camera, home_at), 1e-6) << "frame " << away[i].shot.frame;
        EXPECT_EQ(phase, aim::SmoothPhase::Home);
    } else {
        EXPECT_EQ(moved, 0);
        EXPECT_LT(distance(away.back().shot.camera, lost.shot.camera), rig_loop::kSimRate + 1e-9);
        EXPECT_EQ(phase, aim::SmoothPhase::Holding);
    }
    // Back: followed again.
    EXPECT_GE(frames_until_locked(static_cast<int>(3 * fps)), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigOperatorWalkout,
                         ::testing::Values(LossCase{"GoHome", "Go home"}, LossCase{"Hold", "Hold"}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// --- Two people, a click to follow ------------------------------------------------

TEST_F(RigOperator, AClickOnTheSecondPersonIsFollowedUntilAClickOnNothing)
{
    rig_loop::Setup setup;
    setup.path.kind = rig::PathKind::TwoPeople;
    setup.path.start = {95, 92};
    setup.path.dwell = 3;
    ASSERT_NO_FATAL_FAILURE(start(setup, "Centre", "Fast", "Roam"));
    const double fps = setup.camera.fps;
    ASSERT_GE(frames_until_locked(30), 1);
    rig_loop::Pass p = pass();
    ASSERT_EQ(loop->app->faces_in_view().size(), 2u);
    EXPECT_TRUE(loop->app->StatusLine->text().startsWith("tracking 1 of 2"))
        << loop->app->StatusLine->text().toStdString();
    EXPECT_LT(distance(p.shot.camera, *p.shot.face), lock_degrees());

    // The click on the second person, standing at the left.
    rig_loop::click_picture(*loop->app,
                            rig_loop::on_picture(p.shot, p.shot.second->face, ppd(), setup.camera.resolution));
    EXPECT_TRUE(loop->app->face_picked());
    const int floor = slew_floor(p.shot.camera, p.shot.second->face, rig_loop::kSimRate, lock_degrees());
    int followed = -1;
    for (int n = 1; n <= floor + 10 && followed < 0; ++n) {
        p = pass();
        if (p.locked() && distance(p.shot.camera, p.shot.second->face) < lock_degrees())
            followed = n;
    }
    RecordProperty("slew_floor", floor);
    RecordProperty("follow_frames", followed);
    ASSERT_GE(followed, 1) << "never on the second person";
    EXPECT_LE(followed, floor + 2) << "the slew floor is " << floor;

    // While in view (its wait, its walk across in front, its wait at the
    // right), the camera stays nearer the second person than the first.
    const double crossing = 2 * setup.path.passer_span / setup.path.passer_speed;
    const double until = 2 * setup.path.dwell + crossing - 0.5;
    while (p.shot.time < until) {
        p = pass();
        EXPECT_LT(distance(p.shot.camera, p.shot.second->face), distance(p.shot.camera, *p.shot.face))
            << "frame " << p.shot.frame;
    }
    ASSERT_LT(distance(p.shot.camera, p.shot.second->face), lock_degrees());

    // A click where there is no face: the law chooses again, the face
    // nearest where it aims, the one it is on.
    rig_loop::click_picture(*loop->app, QPoint(8, 8));
    EXPECT_FALSE(loop->app->face_picked());
    for (int n = 0; n < 10; ++n) {
        p = pass();
        EXPECT_LT(distance(p.shot.camera, p.shot.second->face), lock_degrees()) << "frame " << p.shot.frame;
    }
    EXPECT_EQ(loop->app->smooth_phase(), aim::SmoothPhase::Tracking);
    (void)fps;
}

}  // namespace
