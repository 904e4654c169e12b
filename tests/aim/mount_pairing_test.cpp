// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing each frame with where the mount pointed when it was exposed: the
// board's replies with their times, the camera's delay, the servo's lag
// (with a hobby servo's top speed), and how far the answer may be off.
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "aim/mount_pairing.h"

namespace {

constexpr double kAfter = aim::MountPairing::kAfterRead;

struct PairCase {
    const char* name;
    aim::CameraChain chain;
    double step;       // the pan the board turns by, at 1 s, from 90 held since 0
    double read_time;  // of the frame
    double want_pan;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }
class MountPairingAt : public ::testing::TestWithParam<PairCase> {};

TEST_P(MountPairingAt, IsWhereTheMountPointedWhenTheFrameWasExposed)
{
    const PairCase& c = GetParam();
    aim::MountPairing pairing(c.chain);
    pairing.reply(0, 90, 80);
    pairing.reply(1, 90 + c.step, 80);
    EXPECT_NEAR(pairing.exposure(c.read_time), c.read_time - c.chain.delay, 1e-12);
    const std::optional<aim::MountAngles> at = pairing.at_exposure(c.read_time);
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->pan, c.want_pan, 1e-9);
    EXPECT_EQ(at->tilt, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountPairingAt,
    ::testing::Values(
        // No delay and no lag: as the latest reply says, from just after it.
        PairCase{"AtTheReply", {0, 0}, 10, 1, 90}, PairCase{"JustAfterTheReply", {0, 0}, 10, 1.001, 100},
        // A late camera: the frame read now was exposed before the reply.
        PairCase{"LateExposedBefore", {0.1, 0}, 10, 1.05, 90}, PairCase{"LateExposedAfter", {0.1, 0}, 10, 1.15, 100},
        // Lagging servos: one time constant on, 1 - 1/e of the way there.
        PairCase{"LagOneTimeConstant", {0.1, 0.05}, 10, 1.15, 100 - 10 * std::exp(-(0.05 - kAfter) / 0.05)},
        // A step the lag alone would take faster than the servo can turn:
        // at its top speed first.
        PairCase{"LagAtTopSpeed", {0, 0.05}, 40, 1.01, 90 + aim::MountPairing::kServoTopSpeed*(0.01 - kAfter)},
        PairCase{"LongAfter", {0.1, 0.05}, 10, 30, 100},
        // Exposed before the first reply: where the first put the mount.
        PairCase{"BeforeTheFirst", {1, 0.05}, 10, 0.5, 90}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST(MountPairing, NothingToPairBeforeAnyReply)
{
    aim::MountPairing pairing({0.07, 0.06});
    EXPECT_FALSE(pairing.at_exposure(1));
    EXPECT_FALSE(pairing.pair(1));
    pairing.reply(1, 90, 90);
    EXPECT_TRUE(pairing.pair(1.1));
    pairing.clear();
    EXPECT_FALSE(pairing.at_exposure(1.2));
}

TEST(MountPairing, ANewChainIsWorkedOutFromTheRepliesKept)
{
    aim::MountPairing pairing({0, 0});
    pairing.reply(0, 90, 90);
    pairing.reply(1, 100, 90);
    pairing.set_chain({0.1, 0.05});
    EXPECT_EQ(pairing.chain(), (aim::CameraChain{0.1, 0.05}));
    EXPECT_NEAR(pairing.at_exposure(1.15)->pan, 100 - 10 * std::exp(-(0.05 - kAfter) / 0.05), 1e-9);
    EXPECT_FALSE(pairing.chain().ideal());
    EXPECT_TRUE(aim::CameraChain{}.ideal());
}

// --- How far the pairing may be off ------------------------------------------

// A mount slewing 3 degrees a frame at 30 frames a second (the board
// replied after frame k, read at k / 30, that it holds 90 + 3 (k + 1)), up
// to 108, then still. Pairs the frames read up to `last` and returns the
// last pairing.
aim::MountPairing::Paired paired_while_slewing(aim::CameraChain chain, int last, double fps = 30)
{
    aim::MountPairing pairing(chain);
    pairing.reply(-1 / fps, 90, 90);
    std::optional<aim::MountPairing::Paired> paired;
    for (int k = 0; k <= last; ++k) {
        paired = pairing.pair(k / fps);
        pairing.reply(k / fps, 90 + 3 * std::min(k + 1, 6), 90);
    }
    EXPECT_NEAR(pairing.frame_period(), 1 / fps, 1e-9);
    return *paired;
}

struct DoubtCase {
    const char* name;
    aim::CameraChain chain;
    double fps;
    int frame;
    double least, most;  // the doubt on pan, degrees
};
void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }
class MountPairingDoubt : public ::testing::TestWithParam<DoubtCase> {};

// While the mount turns the pairing is in doubt by about how far it turns
// within a frame period and a lag either side of the exposure: at least
// half a frame's step of the board, at most the board's speed over that
// time; at rest not at all; and tilt, which never turns, never.
TEST_P(MountPairingDoubt, GrowsWithHowFarTheMountTurnsAroundTheExposure)
{
    const DoubtCase& c = GetParam();
    const aim::MountPairing::Paired paired = paired_while_slewing(c.chain, c.frame, c.fps);
    EXPECT_GE(paired.doubt.pan, c.least);
    EXPECT_LE(paired.doubt.pan, c.most);
    EXPECT_EQ(paired.doubt.tilt, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountPairingDoubt,
    ::testing::Values(
        // No lag, no delay: the reply in force, and a frame's step either side.
        DoubtCase{"SlewingNoLag", {0, 0}, 30, 3, 3, 3},
        // Two frames late, lagging 50 ms: 90 degrees a second over 83 ms.
        DoubtCase{"SlewingLateAndLaggingAt30", {2.0 / 30, 0.05}, 30, 4, 1.5, 90 * (1.0 / 30 + 0.05)},
        // At 15 frames a second: 45 degrees a second over 117 ms.
        DoubtCase{"SlewingLateAndLaggingAt15", {1.0 / 15, 0.05}, 15, 3, 1.5, 45 * (1.0 / 15 + 0.05)},
        // Long at rest: no doubt.
        DoubtCase{"AtRest", {2.0 / 30, 0.05}, 30, 40, 0, 1e-6}),
    [](const ::testing::TestParamInfo<DoubtCase>& info) { return std::string(info.param.name); });

TEST(MountPairing, AGapBetweenFramesCountsAsAQuarterSecondAtMost)
{
    aim::MountPairing pairing({0.05, 0});
    pairing.reply(0, 90, 90);
    pairing.pair(0);
    pairing.pair(0.1);
    EXPECT_NEAR(pairing.frame_period(), 0.1, 1e-12);
    pairing.pair(10);
    EXPECT_LE(pairing.frame_period(), aim::MountPairing::kLongestPeriod);
}

}  // namespace
