// SPDX-License-Identifier: GPL-3.0-or-later
// The servo's response to its held angle, and the trail of held angles that
// tells where the servos pointed at a past moment.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "aim/servo_trail.h"

namespace {

// The servo's motion by small steps of its equation, as a reference that
// shares nothing with the closed form: d(angle)/dt = (held - angle) / lag,
// no faster than the top speed.
double integrated(double from, double held, double elapsed, aim::ServoResponse r)
{
    const int steps = 200000;
    const double dt = elapsed / steps;
    double angle = from;
    for (int i = 0; i < steps; ++i) {
        double rate = r.lag > 0 ? (held - angle) / r.lag : (held - angle) / dt;
        if (r.top_speed > 0)
            rate = std::clamp(rate, -r.top_speed, r.top_speed);
        if (r.lag == 0 && std::abs(rate * dt) > std::abs(held - angle))
            rate = (held - angle) / dt;
        angle += rate * dt;
    }
    return angle;
}

struct FollowCase {
    const char* name;
    double from, held, elapsed;
    aim::ServoResponse response;
};
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }
class ServoFollow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(ServoFollow, MatchesTheServosEquation)
{
    const FollowCase& c = GetParam();
    EXPECT_NEAR(aim::servo_follow(c.from, c.held, c.elapsed, c.response),
                integrated(c.from, c.held, c.elapsed, c.response), 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServoFollow,
                         ::testing::Values(
                             // The lag alone: 1 - 1/e of the way in one time constant, either way.
                             FollowCase{"LagOneTimeConstant", 90, 100, 0.06, {0.06, 0}},
                             FollowCase{"LagHalfATimeConstantDown", 120, 90, 0.03, {0.06, 0}},
                             FollowCase{"LagLongAfter", 90, 93, 0.5, {0.05, 0}},
                             // The speed alone: straight there at the top speed, then still.
                             FollowCase{"SpeedOnTheWay", 90, 120, 0.02, {0, 600}},
                             FollowCase{"SpeedArrived", 90, 95, 0.02, {0, 600}},
                             // Both: a large step starts at the top speed, then the lag's approach.
                             FollowCase{"BothStillAtTopSpeed", 50, 130, 0.05, {0.06, 600}},
                             FollowCase{"BothPastTheTopSpeed", 50, 130, 0.2, {0.06, 600}},
                             FollowCase{"BothSmallStepLagOnly", 90, 97, 0.04, {0.06, 600}},
                             FollowCase{"BothDownwards", 150, 60, 0.12, {0.1, 300}}),
                         [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

TEST(ServoFollow, NoResponseIsThereAtOnceAndNoTimeIsWhereItWas)
{
    EXPECT_EQ(aim::servo_follow(90, 120, 0, {}), 120);
    EXPECT_EQ(aim::servo_follow(90, 120, 1e-9, {}), 120);
    EXPECT_EQ(aim::servo_follow(90, 120, -1, {}), 90);
    EXPECT_EQ(aim::servo_follow(90, 120, 0, {0.06, 600}), 90);
    EXPECT_EQ(aim::servo_follow(90, 120, -1, {0.06, 600}), 90);
}

// --- The trail ---------------------------------------------------------------

aim::ServoTrail steps_of(aim::ServoResponse response)
{
    // At rest at 90/90 from 0; 100/80 from 1 s; 100/80 again (no change)
    // at 1.5 s; 95/80 from 2 s.
    aim::ServoTrail trail(response);
    trail.hold(0, {90, 90});
    trail.hold(1, {100, 80});
    trail.hold(1.5, {100, 80});
    trail.hold(2, {95, 80});
    return trail;
}

struct AtCase {
    const char* name;
    aim::ServoResponse response;
    double time;
    aim::MountAngles want;
};
void PrintTo(const AtCase& c, std::ostream* os) { *os << c.name; }
class ServoTrailAt : public ::testing::TestWithParam<AtCase> {};

TEST_P(ServoTrailAt, TellsWhereTheServosPointed)
{
    const AtCase& c = GetParam();
    const aim::MountAngles at = steps_of(c.response).at(c.time);
    EXPECT_NEAR(at.pan, c.want.pan, 1e-9);
    EXPECT_NEAR(at.tilt, c.want.tilt, 1e-9);
}

const double kE = std::exp(-1.0);

INSTANTIATE_TEST_SUITE_P(Cases, ServoTrailAt,
                         ::testing::Values(
                             // Without a lag a hold counts right after its own moment.
                             AtCase{"BeforeTheFirst", {}, -3, {90, 90}}, AtCase{"JustBeforeAHold", {}, 0.999, {90, 90}},
                             AtCase{"AtAHold", {}, 1, {90, 90}}, AtCase{"JustAfterAHold", {}, 1.000001, {100, 80}},
                             AtCase{"AnUnchangedHoldChangesNothing", {}, 1.7, {100, 80}},
                             AtCase{"AfterTheLast", {}, 50, {95, 80}},
                             // With a lag of 0.1 s: on the way, one time constant after a hold.
                             AtCase{"LagOnTheWay", {0.1, 0}, 1.1, {100 - 10 * kE, 80 + 10 * kE}},
                             AtCase{"LagStillAtTheOldAtTheHold", {0.1, 0}, 1, {90, 90}},
                             // The next hold starts from where the servos had got to by then.
                             AtCase{"LagFromWhereItHadGot",
                                    {0.1, 0},
                                    2.1,
                                    {95 + (100 - 10 * std::exp(-10.0) - 95) * kE, 80 + 10 * std::exp(-10.0) * kE}}),
                         [](const ::testing::TestParamInfo<AtCase>& info) { return std::string(info.param.name); });

TEST(ServoTrail, EmptyTellsNothingAndTheLastHoldIsKept)
{
    aim::ServoTrail trail;
    EXPECT_TRUE(trail.empty());
    trail.hold(5, {80, 100});
    EXPECT_FALSE(trail.empty());
    EXPECT_EQ(trail.last_held().pan, 80);
    EXPECT_EQ(trail.last_time(), 5);
    trail.clear();
    EXPECT_TRUE(trail.empty());
}

TEST(ServoTrail, AHoldOutOfOrderCountsFromTheLast)
{
    aim::ServoTrail trail;
    trail.hold(1, {90, 90});
    trail.hold(2, {100, 90});
    trail.hold(1.5, {110, 90});  // the clock went back: taken as at 2
    EXPECT_EQ(trail.at(1.9).pan, 90);
    EXPECT_EQ(trail.at(2.001).pan, 110);
    EXPECT_EQ(trail.last_time(), 2);
}

TEST(ServoTrail, ForgettingKeepsTheHoldInForceAndWhatFollows)
{
    aim::ServoTrail trail = steps_of({0.1, 0});
    const aim::MountAngles before = trail.at(2.05), later = trail.at(2.5);
    trail.forget_before(2.05);
    EXPECT_NEAR(trail.at(2.05).pan, before.pan, 1e-12);
    EXPECT_NEAR(trail.at(2.5).pan, later.pan, 1e-12);
    trail.forget_before(100);
    EXPECT_FALSE(trail.empty());
    EXPECT_NEAR(trail.at(100).pan, 95, 1e-9);
}

TEST(ServoTrail, ANewResponseIsWorkedOutFromTheHoldsKept)
{
    aim::ServoTrail trail = steps_of({});
    trail.set_response({0.1, 0});
    const aim::ServoTrail fresh = steps_of({0.1, 0});
    for (const double t : {1.05, 1.6, 2.02, 2.3}) {
        EXPECT_NEAR(trail.at(t).pan, fresh.at(t).pan, 1e-12) << t;
        EXPECT_NEAR(trail.at(t).tilt, fresh.at(t).tilt, 1e-12) << t;
    }
}

}  // namespace
