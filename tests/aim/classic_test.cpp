// SPDX-License-Identifier: GPL-3.0-or-later
// The Classic aiming law on its own state, without a window: following,
// holding and roaming.
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "aim/classic.h"
#include "scripted_draws.h"

namespace {

// The state as the tracker starts it, with the built-in limits (pan 80 to
// 100, tilt 22 to 80) and sensitivities 1, and draws scripted in `draws`
// (0.5 once they run out).
class Classic : public ::testing::Test {
protected:
    // Each test sets the fields it needs on top of SetUp's limits.
    aim::AimState s;
    std::deque<double> draws;
    int draws_taken = 0;
    // Every draw the law takes passes through this lambda, so draws_taken shows when roaming
    // picked new destinations.
    aim::RandomSource random = [this] { return zarvo_test::next_scripted_draw(draws, draws_taken); };

    void SetUp() override
    {
        s.min_tilt = 22, s.max_tilt = 80;
        s.min_pan = 80, s.max_pan = 100;
        s.TiltSensivity = 1, s.PanSensivity = 1;
    }
    void roam() { aim::roam(s, random); }
};

TEST_F(Classic, BothAxesArrivingTogetherSpendTheBudgetTwiceACall)
{
    s.roam_target_pan = 85;
    s.roam_target_tilt = 51;
    s.target_pan = 85;
    s.target_tilt = 51;
    // Both targets already sit on their destinations, so each call takes two from the count: 38
    // after the first call, -2 after the 21st.
    for (int call = 1; call <= 21; ++call) {
        roam();
        ASSERT_EQ(s.roam_pause_count, 40 - 2 * call);
    }
    EXPECT_EQ(s.roam_pause_count, -2);
    EXPECT_EQ(draws_taken, 0);
    roam();  // 22nd draws
    EXPECT_EQ(draws_taken, 2);
    EXPECT_EQ(s.roam_pause_count, 40);
    // The call that draws does not move the target yet.
    EXPECT_EQ(s.target_pan, 85);
}

TEST_F(Classic, SlowAxis89StepsBehindIsOvertakenByTheNextDraw)
{
    // Pan sits at its destination and spends one a call, while tilt walks one step a call towards
    // 1: after 41 calls the count is 40 - 41 = -1 and tilt is at 49.
    s.roam_target_pan = 90;
    s.roam_target_tilt = 90 - 89;
    for (int call = 1; call <= 41; ++call)
        roam();
    EXPECT_EQ(s.roam_pause_count, -1);
    EXPECT_EQ(draws_taken, 0);
    EXPECT_EQ(s.target_tilt, 90 - 41);
    roam();  // 42nd draws, 48 steps short of the old destination
    EXPECT_EQ(draws_taken, 2);
    // The call that draws leaves tilt where it stood, 48 above the old destination 1.
    EXPECT_EQ(s.target_tilt - 1, 48);
}

TEST_F(Classic, FractionalTargetMovesInWholeStepsAndArrivesByTruncation)
{
    s.roam_target_pan = 83;
    s.roam_target_tilt = 90;
    s.target_pan = 85.75;
    // 85.75 steps to 84.75 and then 83.75; 83.75 truncates to 83, the destination, so pan stops
    // there and keeps its fraction.
    const double expected[] = {84.75, 83.75, 83.75, 83.75};
    for (double pan : expected) {
        roam();
        EXPECT_DOUBLE_EQ(s.target_pan, pan);
    }
    // Tilt was there all along, pan from the third call on.
    EXPECT_EQ(s.roam_pause_count, 40 - 4 - 2);
}

TEST_F(Classic, RoamingDestinationsAreTruncatedDrawsBetweenTheLimits)
{
    struct Case {
        int min_field, max_field;
        double u;
        int destination;
    };
    // The cases fit min + u·(max − min) truncated toward zero, in either order of the limits: 100
    // + 0.999·(80 − 100) = 80.02 gives 80, and −10 + 0.26·20 = −4.8 gives −4, not −5.
    const Case cases[] = {
        {80, 100, 0.0, 80},   {80, 100, 0.999999, 99}, {100, 80, 0.0, 100},
        {100, 80, 0.999, 80}, {50, 50, 0.7, 50},       {-10, 10, 0.26, -4},
    };
    for (const Case& c : cases) {
        s.min_pan = c.min_field;
        s.max_pan = c.max_field;
        // A negative count makes this call draw; the first scripted draw sets pan's destination
        // and 0.5 feeds the second.
        s.roam_pause_count = -1;
        draws = {c.u, 0.5};
        roam();
        EXPECT_EQ(s.roam_target_pan, c.destination) << c.min_field << ".." << c.max_field << " u=" << c.u;
    }
}

TEST_F(Classic, AFaceRefillsTheHoldAndLeavesRoamingWhereItStood)
{
    s.target_pan = 85;  // roaming walks it back towards 90
    // Each miss counts empty_frame_number down from 50 to 0 without roaming; only the 51st moves
    // pan one step from 85 towards 90.
    for (int frame = 1; frame <= 50; ++frame) {
        aim::face_missed(s, random);
        ASSERT_EQ(s.empty_frame_number, 50 - frame);
        ASSERT_EQ(s.target_pan, 85) << "frame " << frame;
    }
    aim::face_missed(s, random);  // the 51st roams
    EXPECT_EQ(s.target_pan, 86);
    const int budget = s.roam_pause_count;

    // Offset 0.5 at sensitivity 1 moves pan from 86 to 86.5; roaming's budget and destination stay
    // as they were.
    aim::face_seen(s, 0.5, 0, true);
    EXPECT_TRUE(s.face_detected);
    EXPECT_TRUE(s.target_locked);
    EXPECT_EQ(s.empty_frame_number, 50);
    EXPECT_EQ(s.target_pan, 86.5);
    EXPECT_EQ(s.roam_pause_count, budget);
    EXPECT_EQ(s.roam_target_pan, 90);

    aim::face_missed(s, random);  // held again, from a full counter
    EXPECT_FALSE(s.face_detected);
    EXPECT_FALSE(s.target_locked);
    EXPECT_EQ(s.empty_frame_number, 49);
    EXPECT_EQ(s.target_pan, 86.5);
    EXPECT_EQ(draws_taken, 0);
}

// Each row runs on pan and on tilt alike.
struct StepCase {
    const char* what;
    bool invert;
    int min_field, max_field;
    double sensitivity, start, offset;
    std::vector<double> after;  // the target after each step
};

TEST_F(Classic, ProportionalStepWithStrictClampsOnEitherDirection)
{
    // The rows expect each step to add sensitivity · offset, negated when inverted, and then to
    // clamp between the fields: -2 · 0.5 takes 90 to 89, and 99.5 + 1 = 100.5 clamps to 100. With
    // Min typed above Max, the targets alternate between the two fields.
    const StepCase cases[] = {
        {"right of centre raises pan", false, 80, 100, 1, 90, 0.5, {90.5, 91, 91.5}},
        {"inverted lowers it", true, 100, 80, 1, 90, 0.5, {89.5, 89, 88.5}},
        {"negative sensitivity moves away", false, 80, 100, -2, 90, 0.5, {89, 88, 87}},
        {"clamped at the typed Max", false, 80, 100, 1, 99.5, 1, {100, 100}},
        {"inverted clamped at the typed Min", true, 100, 80, 1, 80.5, 1, {80, 80}},
        {"out-of-limit target pulled in even when centred", false, 22, 80, 1, 90, 0, {80}},
        {"equal to a limit stays", false, 80, 100, 1, 100, 0, {100}},
        {"Min typed above Max alternates", false, 100, 80, 1, 90, 0, {80, 100, 80, 100}},
        {"inverted Min typed above Max alternates", true, 80, 100, 1, 90, 0, {80, 100, 80}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        s.InvertPan = c.invert;
        s.min_pan = c.min_field;
        s.max_pan = c.max_field;
        s.PanSensivity = c.sensitivity;
        s.target_pan = c.start;
        // Tilt gets the same case through its own fields.
        s.InvertTilt = c.invert;
        s.min_tilt = c.min_field;
        s.max_tilt = c.max_field;
        s.TiltSensivity = c.sensitivity;
        s.target_tilt = c.start;
        for (double expected : c.after) {
            // The same offset goes to both axes, so pan and tilt must end on the same values.
            aim::calculate_camera_move(s, c.offset, c.offset);
            EXPECT_DOUBLE_EQ(s.target_pan, expected);
            EXPECT_DOUBLE_EQ(s.target_tilt, expected);
        }
    }
}

}  // namespace
