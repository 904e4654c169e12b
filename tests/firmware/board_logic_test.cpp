// SPDX-License-Identifier: GPL-3.0-or-later
// The board firmware's logic, compiled for this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/board_logic.h"
#include "protocol/protocol.h"

using namespace zarvo_board;
using zarvo_protocol::FrameResult;

namespace {

// Feeds text to the board; returns the replies it produced, in order.
std::vector<std::string> feed(Board& board, const std::string& bytes)
{
    std::vector<std::string> replies;
    for (char c : bytes)
        if (board.receive(c))
            replies.emplace_back(board.reply(), board.replyLength());
    return replies;
}

void periods(Board& board, int n)
{
    for (int i = 0; i < n; ++i)
        board.period();
}

// The light over `count` periods, as alternating run lengths starting lit.
// The firmware sets the light after each period, so that is when it is read.
// `command`, when given, arrives before every period.
std::vector<int> runLengths(Board& board, int count, const char* command = nullptr)
{
    std::vector<int> runs;
    bool lit = true;
    int run = 0;
    for (int i = 0; i < count; ++i) {
        if (command)
            feed(board, command);
        board.period();
        if (board.ledLit() != lit) {
            runs.push_back(run);
            lit = !lit;
            run = 0;
        }
        ++run;
    }
    runs.push_back(run);
    return runs;
}

}  // namespace

TEST(BoardParse, AcceptsThreeWholeNumbersAndRejectsEverythingElse)
{
    struct Case {
        const char* text;
        bool ok;
        int pan, tilt, mode;
    };
    const Case cases[] = {
        {"90,45,1", true, 90, 45, 1},
        {"0,180,0", true, 0, 180, 0},
        {"-20,200,4", true, -20, 200, 4},
        {"007,08,3", true, 7, 8, 3},
        {"123456789,-123456789,2", true, 9999, -9999, 2},
        {"-9223372036854775808,9223372036854775807,0", true, -9999, 9999, 0},
        {"99909,-99909,1", true, 9999, -9999, 1},
        {"32768,-10000,1", true, 9999, -9999, 1},
        {"9999,-9998,1", true, 9999, -9998, 1},
        {"", false, 0, 0, 0},
        {"90", false, 0, 0, 0},
        {"90,45", false, 0, 0, 0},
        {"90,45,", false, 0, 0, 0},
        {"90,,1", false, 0, 0, 0},
        {",45,1", false, 0, 0, 0},
        {"90,45,1,0", false, 0, 0, 0},
        {"90,45,5", false, 0, 0, 0},
        {"90,45,-1", false, 0, 0, 0},
        {"+90,45,1", false, 0, 0, 0},
        {"90 ,45,1", false, 0, 0, 0},
        {"90,45,1\n", false, 0, 0, 0},
        {"9-0,45,1", false, 0, 0, 0},
        {"-,45,1", false, 0, 0, 0},
        {"abc", false, 0, 0, 0},
        {"Zarvo servos ready!", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Command command{111, 111, 111};
        const std::string text = c.text;
        EXPECT_EQ(parseCommand(text.data(), uint8_t(text.size()), &command), c.ok) << '"' << text << '"';
        if (c.ok) {
            EXPECT_EQ(command.pan, c.pan) << text;
            EXPECT_EQ(command.tilt, c.tilt) << text;
            EXPECT_EQ(command.mode, c.mode) << text;
        }
    }
}

TEST(BoardFrames, SkipsBytesOutsideFramesAndRestartsOnAStartMarker)
{
    FrameReader reader;
    const std::string stream = "noise>\r\n<ab<90,45,1>tail";
    std::vector<std::string> frames;
    for (char c : stream)
        if (reader.push(c) == FrameResult::kFrame)
            frames.emplace_back(reader.text(), reader.length());
    EXPECT_EQ(frames, std::vector<std::string>{"90,45,1"});
}

TEST(BoardFrames, AFrameLongerThanTheBufferIsReportedAndTheNextOneIsRead)
{
    FrameReader reader;
    const std::string fits(kFrameCapacity, 'x');
    const std::string too_long(kFrameCapacity + 1, 'x');
    std::vector<FrameResult> results;
    for (char c : "<" + fits + "><" + too_long + "><1,2,3>") {
        const FrameResult r = reader.push(c);
        if (r != FrameResult::kNone)
            results.push_back(r);
    }
    EXPECT_EQ(results, (std::vector<FrameResult>{FrameResult::kFrame, FrameResult::kOverlong, FrameResult::kFrame}));
    EXPECT_EQ(std::string(reader.text(), reader.length()), "1,2,3");
}

TEST(BoardReplies, EveryFrameGetsOneReplyWithTheHeldAnglesAndOnlyCommandsChangeAnything)
{
    Board board;
    // The ready phrase the host might echo, garbage, an over-long frame,
    // a frame without commas, a bad mode: answered, nothing changes.
    const std::string junk = std::string("<") + zarvo_protocol::kReadyPhrase + ">" + "\x01\xff garbage >>" + "<" +
                             std::string(kFrameCapacity + 1, '9') + ">" + "<9045>" + "<10,10,7>" + "<>";
    EXPECT_EQ(feed(board, junk), std::vector<std::string>(5, "<90,90>"));
    periods(board, 50);
    EXPECT_EQ(board.heldPan(), 90);
    EXPECT_EQ(board.heldTilt(), 90);

    EXPECT_EQ(feed(board, "<100,80,1>"), std::vector<std::string>{"<90,90>"});
    EXPECT_EQ(board.targetPan(), 100);
    EXPECT_EQ(board.targetTilt(), 80);
    periods(board, 1);
    EXPECT_EQ(feed(board, "<100,80,1>"), std::vector<std::string>{"<92,88>"});
}

// A frame too long for the board is answered at its '>' like any other, and
// not at all when a '<' starts a new frame first.
TEST(BoardReplies, AnOverlongFrameIsAnsweredAtItsEndOnly)
{
    const std::string overlong = "<" + std::string(kFrameCapacity + 1, '1');
    Board board;
    EXPECT_TRUE(feed(board, overlong).empty());
    EXPECT_EQ(feed(board, std::string(100, '2')), std::vector<std::string>{});
    EXPECT_EQ(feed(board, ">"), std::vector<std::string>{"<90,90>"});

    Board cut;
    EXPECT_EQ(feed(cut, overlong + "<5,6,0>"), std::vector<std::string>{"<90,90>"});
    EXPECT_EQ(cut.targetPan(), 5);
    EXPECT_EQ(cut.targetTilt(), 6);
}

// A frame whose bytes stop coming for more than kFrameStallPeriods periods is
// dropped unanswered, and what follows the pause is read as outside a frame;
// a pause of up to that many periods, or one between frames, changes nothing.
TEST(BoardFrames, AFrameThatStallsIsDropped)
{
    struct Case {
        const char* before;  // sent, then `gap` periods pass
        int gap;
        const char* after;
        std::vector<std::string> replies;  // to before + after
        int pan, tilt;                     // targets afterwards
    };
    const int stall = kFrameStallPeriods;
    const Case cases[] = {
        {"<10,1", 0, "70,2>", {"<90,90>"}, 10, 170},
        {"<10,1", stall, "70,2>", {"<90,90>"}, 10, 170},
        {"<10,1", stall + 1, "70,2>", {}, 90, 90},
        {"<10,1", 175, "70,2>", {}, 90, 90},  // 3.5 s
        {"<", stall + 1, "10,170,2>", {}, 90, 90},
        {"<10,170,2", stall + 1, ">", {}, 90, 90},
        // The next frame after the stall is read as usual.
        {"<10,1", stall + 1, "70,2><20,30,1>", {"<90,90>"}, 20, 30},
        {"<10,1", stall + 1, "<20,30,1>", {"<90,90>"}, 20, 30},
        // A pause between frames, or before a frame's first byte, is no stall.
        {"<10,170,2>", 175, "<20,30,1>", {"<90,90>", "<10,170>"}, 20, 30},
        {"noise", stall + 1, "<20,30,1>", {"<90,90>"}, 20, 30},
    };
    for (const Case& c : cases) {
        Board board;
        std::vector<std::string> replies = feed(board, c.before);
        periods(board, c.gap);
        const std::vector<std::string> later = feed(board, c.after);
        replies.insert(replies.end(), later.begin(), later.end());
        const std::string name = std::string(c.before) + " | " + std::to_string(c.gap) + " | " + c.after;
        EXPECT_EQ(replies, c.replies) << name;
        EXPECT_EQ(int(board.targetPan()), c.pan) << name;
        EXPECT_EQ(int(board.targetTilt()), c.tilt) << name;
    }
}

TEST(BoardReplies, AnglesAreClampedToTheServoRange)
{
    struct Case {
        const char* command;
        int pan, tilt;
    };
    const Case cases[] = {
        {"<-20,200,0>", 0, 180},
        {"<200,-20,0>", 180, 0},
        {"<-9999,9999,0>", 0, 180},
        {"<181,-1,0>", 180, 0},
        {"<-9223372036854775808,9223372036854775807,3>", 0, 180},
        {"<0,180,0>", 0, 180},
    };
    for (const Case& c : cases) {
        Board board;
        feed(board, c.command);
        EXPECT_EQ(board.targetPan(), c.pan) << c.command;
        EXPECT_EQ(board.targetTilt(), c.tilt) << c.command;
        for (int i = 0; i < 90; ++i) {
            feed(board, c.command);  // keep the watchdog quiet
            board.period();
        }
        EXPECT_EQ(board.heldPan(), c.pan) << c.command;
        EXPECT_EQ(board.heldTilt(), c.tilt) << c.command;
    }
}

TEST(BoardSlewing, MovesAtTheBoundedRateWithoutOvershoot)
{
    struct Case {
        int from, to;
    };
    const Case cases[] = {{90, 180}, {90, 0}, {90, 91}, {10, 13}, {180, 0}, {45, 45}};
    for (const Case& c : cases) {
        int held = c.from;
        int steps = 0;
        while (held != c.to) {
            const int next = slewToward(uint8_t(held), uint8_t(c.to), kSlewDegreesPerPeriod);
            ASSERT_LE(std::abs(next - held), kSlewDegreesPerPeriod);
            ASSERT_LE(std::abs(c.to - next), std::abs(c.to - held) - 1) << "no progress or overshoot";
            held = next;
            ++steps;
        }
        const int distance = std::abs(c.to - c.from);
        EXPECT_EQ(steps, (distance + kSlewDegreesPerPeriod - 1) / kSlewDegreesPerPeriod) << c.from << "->" << c.to;
    }
}

TEST(BoardSlewing, BothAxesMoveIndependentlyAndReachTheirTargets)
{
    Board board;
    feed(board, "<100,0,0>");
    periods(board, 5);
    EXPECT_EQ(board.heldPan(), 100);
    EXPECT_EQ(board.heldTilt(), 80);
    periods(board, 40);
    EXPECT_EQ(board.heldPan(), 100);
    EXPECT_EQ(board.heldTilt(), 0);
}

TEST(BoardPulses, MapsAnglesLinearlyOntoEachServosRange)
{
    struct Case {
        int angle;
        int min_us, max_us;
        int ticks;
    };
    const Case cases[] = {
        {0, 600, 2400, 1200},  {90, 600, 2400, 3000},  {180, 600, 2400, 4800},
        {1, 600, 2400, 1220},  {0, 1000, 2000, 2000},  {180, 1000, 2000, 4000},
        {90, 544, 2400, 2944}, {1, 544, 2400, 1109},  // 1088 + 20.62 rounds up
        {0, 2400, 600, 4800},  {180, 2400, 600, 1200}, {1, 2400, 600, 4780},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pulseTicks(uint8_t(c.angle), uint16_t(c.min_us), uint16_t(c.max_us)), c.ticks)
            << c.angle << " on " << c.min_us << ".." << c.max_us;

    Board board;
    EXPECT_EQ(board.panPulseTicks(), pulseTicks(kStartAngle, kPanMinPulseUs, kPanMaxPulseUs));
    EXPECT_EQ(board.tiltPulseTicks(), pulseTicks(kStartAngle, kTiltMinPulseUs, kTiltMaxPulseUs));
}

TEST(BoardWatchdog, WithoutCommandsTheServosHoldAndTheLightShowsItsOwnPattern)
{
    Board board;
    feed(board, "<180,0,1>");
    periods(board, 10);
    const int pan = board.heldPan();
    periods(board, kLinkTimeoutPeriods - 11);
    EXPECT_FALSE(board.linkLost());
    EXPECT_EQ(board.ledPattern(), kLedLocked);
    EXPECT_GT(board.heldPan(), pan);

    Board lost;
    feed(lost, "<180,0,1>");
    periods(lost, kLinkTimeoutPeriods);
    ASSERT_TRUE(lost.linkLost());
    EXPECT_EQ(lost.ledPattern(), kLedLinkLost);
    // The last command's target is dropped: the servos keep what they hold.
    const int held_pan = lost.heldPan();
    const int held_tilt = lost.heldTilt();
    EXPECT_EQ(lost.targetPan(), held_pan);
    EXPECT_EQ(lost.targetTilt(), held_tilt);
    periods(lost, 200);
    EXPECT_EQ(lost.heldPan(), held_pan);
    EXPECT_EQ(lost.heldTilt(), held_tilt);

    // Invalid frames do not count as commands.
    feed(lost, "<garbage><1,2>");
    lost.period();
    EXPECT_TRUE(lost.linkLost());

    // A command brings it back, towards the new target.
    feed(lost, "<170,20,2>");
    EXPECT_FALSE(lost.linkLost());
    EXPECT_EQ(lost.ledPattern(), kLedOffCentre);
    lost.period();
    EXPECT_EQ(lost.heldPan(), slewToward(uint8_t(held_pan), 170, kSlewDegreesPerPeriod));
    EXPECT_EQ(lost.heldTilt(), slewToward(uint8_t(held_tilt), 20, kSlewDegreesPerPeriod));
}

TEST(BoardLight, EachModeHasItsPatternAndStartsItAtOnce)
{
    struct Case {
        const char* command;    // empty: the watchdog pattern
        std::vector<int> runs;  // lit, dark, lit, ... in 20 ms periods over 1 s
    };
    const Case cases[] = {
        {"<90,90,0>", {25, 25}},      {"<90,90,1>", {50}},    {"<90,90,2>", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"<90,90,3>", {5, 5, 5, 35}}, {"<90,90,4>", {0, 50}}, {"", {3, 47}},
    };
    for (const Case& c : cases) {
        Board board;
        // Start from another pattern, to see that the new one starts afresh.
        feed(board, std::string(c.command) == "<90,90,2>" ? "<90,90,3>" : "<90,90,2>");
        periods(board, 3);
        if (*c.command) {
            feed(board, c.command);
        } else {
            // One period short of the watchdog: the next one starts its pattern.
            periods(board, kLinkTimeoutPeriods - 4);
            ASSERT_FALSE(board.linkLost());
        }
        EXPECT_EQ(runLengths(board, 50), c.runs) << c.command;
    }
}

TEST(BoardLight, TheSameModeAgainAndAgainDoesNotRestartThePattern)
{
    Board board;
    // One command per period, as a busy host sends.
    EXPECT_EQ(runLengths(board, 100, "<90,90,0>"), (std::vector<int>{25, 25, 25, 25}));
}

TEST(BoardReplies, FormatsTheReplyFrame)
{
    struct Case {
        int pan, tilt;
        const char* text;
    };
    const Case cases[] = {{0, 0, "<0,0>"}, {9, 10, "<9,10>"}, {99, 100, "<99,100>"}, {180, 180, "<180,180>"}};
    for (const Case& c : cases) {
        char out[kReplyCapacity];
        const uint8_t n = formatReply(out, uint8_t(c.pan), uint8_t(c.tilt));
        EXPECT_EQ(std::string(out, n), c.text);
    }
}

TEST(BoardStart, HoldsTheStartAngleAndStaysDarkUntilTheWatchdog)
{
    Board board;
    EXPECT_EQ(board.heldPan(), kStartAngle);
    EXPECT_EQ(board.heldTilt(), kStartAngle);
    EXPECT_FALSE(board.ledLit());
    periods(board, kLinkTimeoutPeriods - 1);
    EXPECT_FALSE(board.ledLit());
    EXPECT_EQ(board.heldPan(), kStartAngle);
    board.period();
    EXPECT_TRUE(board.linkLost());
    EXPECT_TRUE(board.ledLit());
}
