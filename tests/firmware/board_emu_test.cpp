// SPDX-License-Identifier: GPL-3.0-or-later
// The real board firmware on the emulated ATmega328P (zarvo-board-emu),
// driven through the tracker's own link over the emulator's pseudo-terminal.
// Timings are judged in emulated time, which the emulator stamps on every
// event, so a busy machine does not make these tests flaky.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSerialPort>

#include "firmware/board_config.h"
#include "link/comm_ard.h"
#include "protocol/protocol.h"
#include "process_memory.h"
#include "stand_in.h"

namespace {

struct EmuEvent {
    std::string kind;  // open, close, ready, period, pulse, led, tx, rx, halted
    uint64_t t_us = 0;
    std::string rest;  // what follows the time stamp
};

// One zarvo-board-emu child process and the events it prints. Used from
// the test's thread only; the stand-in reads the lines on a thread of its
// own, so the emulator never waits on its output while the test waits on
// the link.
class EmulatedBoard {
public:
    EmulatedBoard() : stand_in_(ZARVO_BOARD_EMU_BIN, {"--trace-serial", ZARVO_FIRMWARE_ELF}) {}

    std::string port() const { return stand_in_.port(); }
    pid_t pid() const { return stand_in_.pid(); }

    std::vector<EmuEvent> events() const
    {
        take_in(stand_in_.lines());
        return events_;
    }

    // The emulated time of the latest event so far: the board's clock as
    // far as the test can read it.
    uint64_t latestUs() const
    {
        take_in(stand_in_.lines());
        return events_.empty() ? 0 : events_.back().t_us;
    }

    // Waits until `done` holds for the events so far; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<EmuEvent>&)>& done, int ms)
    {
        return stand_in_.wait_for(
            [&](const std::vector<std::string>& lines) {
                take_in(lines);
                return done(events_);
            },
            ms);
    }

private:
    // Parses the lines not parsed yet.
    void take_in(const std::vector<std::string>& lines) const
    {
        for (; parsed_ < lines.size(); ++parsed_) {
            std::istringstream in(lines[parsed_]);
            EmuEvent event;
            in >> event.kind >> event.t_us;
            std::getline(in >> std::ws, event.rest);
            events_.push_back(event);
        }
    }

    zarvo_test::StandIn stand_in_;
    mutable std::vector<EmuEvent> events_;
    mutable size_t parsed_ = 0;
};

// Events of one kind, from time `from` on.
std::vector<EmuEvent> select(const std::vector<EmuEvent>& events, const std::string& kind, uint64_t from = 0)
{
    std::vector<EmuEvent> out;
    for (const EmuEvent& e : events)
        if (e.kind == kind && e.t_us >= from)
            out.push_back(e);
    return out;
}

// The last pulse width the emulator measured on a channel ("pan" or "tilt").
double lastPulse(const std::vector<EmuEvent>& events, const std::string& channel)
{
    double width = -1;
    for (const EmuEvent& e : events)
        if (e.kind == "pulse" && e.rest.compare(0, channel.size() + 1, channel + " ") == 0)
            width = std::stod(e.rest.substr(channel.size() + 1));
    return width;
}

std::vector<std::pair<uint64_t, double>> pulses(const std::vector<EmuEvent>& events, const std::string& channel,
                                                uint64_t from = 0)
{
    std::vector<std::pair<uint64_t, double>> out;
    for (const EmuEvent& e : select(events, "pulse", from))
        if (e.rest.compare(0, channel.size() + 1, channel + " ") == 0)
            out.emplace_back(e.t_us, std::stod(e.rest.substr(channel.size() + 1)));
    return out;
}

// The pulse width the firmware is documented to make for an angle.
double expectedPulseUs(int angle, double min_us, double max_us) { return min_us + (max_us - min_us) * angle / 180.0; }
double expectedPan(int angle)
{
    return expectedPulseUs(angle, zarvo_board::kPanMinPulseUs, zarvo_board::kPanMaxPulseUs);
}
double expectedTilt(int angle)
{
    return expectedPulseUs(angle, zarvo_board::kTiltMinPulseUs, zarvo_board::kTiltMaxPulseUs);
}

// One timer tick: 0.5 us at 16 MHz with the prescaler of 8.
constexpr double kTickUs = 0.5;

// The light's level at each change, from `from` on, as (time, level).
std::vector<std::pair<uint64_t, int>> ledEdges(const std::vector<EmuEvent>& events, uint64_t from)
{
    std::vector<std::pair<uint64_t, int>> out;
    for (const EmuEvent& e : select(events, "led", from))
        out.emplace_back(e.t_us, std::stoi(e.rest));
    return out;
}

// Lit and dark durations between consecutive changes, in milliseconds,
// rounded to the 20 ms servo period the pattern is made of.
struct Runs {
    std::vector<int> lit, dark;
};
Runs runsBetween(const std::vector<std::pair<uint64_t, int>>& edges)
{
    Runs runs;
    for (size_t i = 1; i < edges.size(); ++i) {
        // The firmware sets the light in its main loop right after the period
        // starts, late by at most the reply it may be sending.
        const double us = double(edges[i].first - edges[i - 1].first);
        const int ms = int(std::lround(us / 20000.0)) * 20;
        (edges[i - 1].second ? runs.lit : runs.dark).push_back(ms);
    }
    return runs;
}

bool emulatorAvailable()
{
#if ZARVO_HAVE_BOARD_EMU
    return true;
#else
    return false;
#endif
}

class BoardOnEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!emulatorAvailable())
            GTEST_SKIP() << "zarvo-board-emu or the firmware was not built (no simavr or avr-gcc at configure time)";
        struct stat st;
        ASSERT_EQ(stat(ZARVO_BOARD_EMU_BIN, &st), 0) << ZARVO_BOARD_EMU_BIN;
        ASSERT_EQ(stat(ZARVO_FIRMWARE_ELF, &st), 0) << ZARVO_FIRMWARE_ELF;
        board = std::make_unique<EmulatedBoard>();
        port = board->port();
        ASSERT_FALSE(port.empty()) << "the emulator printed no port";
        link = makeLink();
        ASSERT_TRUE(link->connect(QString::fromStdString(port)));
        ASSERT_TRUE(connected);
        lastTx();  // the emulator's account of the ready frame has arrived too
    }

    std::unique_ptr<ard_connect> makeLink()
    {
        ard_connect::Bounds bounds;
        bounds.handshake_timeout_ms = 5000;
        bounds.reply_timeout_ms = 2000;
        return std::make_unique<ard_connect>(
            ArdParent{connected, current_pan, current_tilt, [this] { ++displays; }, [this] { ++lost; }}, bounds);
    }

    // One exchange, as the frame loop makes it; fails the test if the link
    // did not get a two-field reply.
    void exchange(const std::string& command)
    {
        const int before = displays;
        link->runTest(QString::fromStdString(command));
        ASSERT_EQ(displays, before + 1) << "no reply to " << command;
        ASSERT_EQ(lost, 0);
    }

    std::string reply() const { return current_pan.toStdString() + "," + current_tilt.toStdString(); }

    // Sends `command` at a frame-loop pace until the board reports `held`.
    // The bound is generous: on a loaded machine emulated time may fall
    // behind the wall clock.
    bool settle(const std::string& command, const std::string& held)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            exchange(command);
            if (::testing::Test::HasFatalFailure())
                return false;
            if (reply() == held)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Emulated time of the last frame the board sent. The emulator's line
    // for it may still be on its way when the link already has the frame:
    // wait for the ready frame and one frame per reply so far.
    uint64_t lastTx()
    {
        uint64_t last = 0;
        const size_t expected = 1 + size_t(displays);
        const bool seen = board->waitFor(
            [&](const std::vector<EmuEvent>& events) {
                const auto opens = select(events, "open");
                if (opens.empty())
                    return false;
                const auto tx = select(events, "tx", opens.back().t_us);
                if (tx.size() < expected)
                    return false;
                last = tx.back().t_us;
                return true;
            },
            10000);
        EXPECT_TRUE(seen) << "the emulator did not report " << expected << " frames sent";
        return last;
    }

    // Waits until the last pulses the emulator measured are those of `pan`
    // and `tilt`, within a timer tick; false on time-out.
    bool waitForPulses(int pan, int tilt)
    {
        return board->waitFor(
            [&](const std::vector<EmuEvent>& events) {
                return std::fabs(lastPulse(events, "pan") - expectedPan(pan)) <= kTickUs &&
                       std::fabs(lastPulse(events, "tilt") - expectedTilt(tilt)) <= kTickUs;
            },
            10000);
    }

    // Nothing further is on its way: a read shortly after finds no frame.
    void expectNoReplyLeft()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ard_connect::Bounds bounds = link->bounds();
        bounds.reply_timeout_ms = 300;
        link->set_bounds(bounds);
        EXPECT_THROW(link->recvFromArduino(), ard_error);
    }

    bool connected = false;
    QString current_pan, current_tilt;
    int displays = 0;
    int lost = 0;
    std::unique_ptr<EmulatedBoard> board;
    std::string port;
    std::unique_ptr<ard_connect> link;
};

TEST_F(BoardOnEmulator, HandshakeOnTheReadyFrameAfterASafeStart)
{
    const auto events = board->events();
    const auto opens = select(events, "open");
    ASSERT_EQ(opens.size(), 1u);
    const uint64_t opened = opens.front().t_us;

    const auto tx = select(events, "tx", opened);
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.front().rest, zarvo_protocol::kReadyPhrase);

    // From the reset on, each servo pin is silent until it drives the start
    // angle's pulse, and no other width comes before the first command.
    EXPECT_TRUE(select(events, "rx", opened).empty());
    // The first pulses come with the first full period after the reset.
    ASSERT_TRUE(board->waitFor(
        [&](const std::vector<EmuEvent>& all) {
            for (const char* channel : {"pan", "tilt"}) {
                const auto widths = pulses(all, channel, opened);
                if (widths.empty() || widths.back().second == 0)
                    return false;
            }
            return true;
        },
        10000));
    const auto after = board->events();
    for (const char* channel : {"pan", "tilt"}) {
        const auto widths = pulses(after, channel, opened);
        ASSERT_FALSE(widths.empty()) << channel;
        std::vector<double> nonzero;
        for (const auto& w : widths)
            if (w.second != 0)
                nonzero.push_back(w.second);
        ASSERT_EQ(nonzero.size(), 1u) << channel;
        const double start = std::string(channel) == "pan" ? expectedPan(zarvo_board::kStartAngle)
                                                           : expectedTilt(zarvo_board::kStartAngle);
        EXPECT_NEAR(nonzero.front(), start, kTickUs) << channel;
    }
    const auto period = select(after, "period", opened);
    ASSERT_FALSE(period.empty());
    EXPECT_EQ(std::stod(period.back().rest), 20000.0);

    exchange("<90,90,0>");
    EXPECT_EQ(reply(), "90,90");
}

TEST_F(BoardOnEmulator, EachCommandGetsExactlyOneReply)
{
    const uint64_t from = lastTx();
    const int kCommands = 25;
    for (int i = 0; i < kCommands; ++i)
        exchange(i % 2 ? "<120,60,1>" : "<60,120,2>");
    EXPECT_EQ(displays, kCommands);

    expectNoReplyLeft();

    const auto events = board->events();
    EXPECT_EQ(select(events, "rx", from).size(), size_t(kCommands));
    EXPECT_EQ(select(events, "tx", from + 1).size(), size_t(kCommands));
}

TEST_F(BoardOnEmulator, PulseWidthsMatchTheCommandedAnglesAndMoveAtTheBoundedRate)
{
    const int targets[][2] = {{0, 180}, {180, 0}, {45, 135}, {137, 23}, {90, 90}};
    for (const auto& target : targets) {
        const int pan = target[0], tilt = target[1];
        const std::string command = "<" + std::to_string(pan) + "," + std::to_string(tilt) + ",1>";
        const std::string held = std::to_string(pan) + "," + std::to_string(tilt);
        ASSERT_TRUE(settle(command, held)) << command << " still held at " << reply();

        // The reply shows the angle held; the pulse follows at the next period.
        const bool measured = waitForPulses(pan, tilt);
        const auto events = board->events();
        EXPECT_TRUE(measured) << command;
        EXPECT_NEAR(lastPulse(events, "pan"), expectedPan(pan), kTickUs) << command;
        EXPECT_NEAR(lastPulse(events, "tilt"), expectedTilt(tilt), kTickUs) << command;
    }

    // No step between two periods is larger than the slewing bound.
    const auto events = board->events();
    const double max_step_pan =
        zarvo_board::kSlewDegreesPerPeriod * std::fabs(expectedPan(1) - expectedPan(0)) + kTickUs;
    const double max_step_tilt =
        zarvo_board::kSlewDegreesPerPeriod * std::fabs(expectedTilt(1) - expectedTilt(0)) + kTickUs;
    for (const auto& [channel, bound] :
         {std::pair<std::string, double>{"pan", max_step_pan}, {"tilt", max_step_tilt}}) {
        const auto widths = pulses(events, channel, select(events, "open").front().t_us);
        int steps = 0;
        for (size_t i = 1; i < widths.size(); ++i) {
            if (widths[i - 1].second == 0 || widths[i].second == 0)
                continue;
            EXPECT_LE(std::fabs(widths[i].second - widths[i - 1].second), bound)
                << channel << " at " << widths[i].first;
            EXPECT_GE(widths[i].first - widths[i - 1].first, 19000u) << channel << ": two changes in one period";
            ++steps;
        }
        EXPECT_GT(steps, 100) << channel;
    }
}

TEST_F(BoardOnEmulator, OutOfRangeAnglesAreClamped)
{
    struct Case {
        const char* command;
        const char* held;
        int pan, tilt;
    };
    const Case cases[] = {{"<-20,200,0>", "0,180", 0, 180},
                          {"<9223372036854775807,-9223372036854775808,0>", "180,0", 180, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(settle(c.command, c.held)) << c.command << " held at " << reply();
        for (int i = 0; i < 5; ++i) {  // it stays there
            exchange(c.command);
            EXPECT_EQ(reply(), c.held);
        }
        waitForPulses(c.pan, c.tilt);
        const auto events = board->events();
        EXPECT_NEAR(lastPulse(events, "pan"), expectedPan(c.pan), kTickUs) << c.command;
        EXPECT_NEAR(lastPulse(events, "tilt"), expectedTilt(c.tilt), kTickUs) << c.command;
    }
}

TEST_F(BoardOnEmulator, MalformedInputIsSurvivedWithTheLinkInStep)
{
    ASSERT_TRUE(settle("<100,80,0>", "100,80"));
    const uint64_t from = lastTx();
    const int displays_before = displays;

    // Bytes outside any frame, a long burst of them included: no reply.
    std::string noise = "hello\r\n>>,,,\x01\x02\x7f\x80\xff";
    for (int i = 0; i < 30; ++i)
        noise += "line noise " + std::to_string(i) + ">\r\n";
    link->sendToArduino(QByteArray::fromStdString(noise));
    exchange("<100,80,0>");
    EXPECT_EQ(reply(), "100,80");

    // Frames that are answered with the held angles and change nothing.
    const std::string rejected[] = {
        "<" + std::string(zarvo_board::kFrameCapacity + 1, '1') + ">",  // longer than the board's buffer
        "<9045>",                                                       // no commas
        "<10,20>",                                                      // two fields
        "<10,20,9>",                                                    // no such light mode
        "<10,20,1,3>",                                                  // four fields
        "<>",
    };
    for (const std::string& frame : rejected) {
        exchange(frame);
        EXPECT_EQ(reply(), "100,80") << frame;
    }
    // A frame cut short by the next one's start: only the second counts.
    link->sendToArduino("<10,20,");
    exchange("<100,80,0>");
    EXPECT_EQ(reply(), "100,80");
    for (int i = 0; i < 10; ++i) {
        exchange("<100,80,0>");
        EXPECT_EQ(reply(), "100,80") << "the held angles moved after rejected frames";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The link is in step: a new target is followed at once, every frame
    // that reached the board was answered exactly once, and no reply is left
    // over.
    ASSERT_TRUE(settle("<80,100,0>", "80,100"));
    expectNoReplyLeft();
    const auto events = board->events();
    const size_t frames_in = select(events, "rx", from + 1).size();
    const size_t frames_out = select(events, "tx", from + 1).size();
    EXPECT_EQ(frames_in, size_t(displays - displays_before));
    EXPECT_EQ(frames_out, frames_in);
}

// The emulator traces the frames as the board reads them: a '<' starts a
// frame again, bytes outside frames are not traced, control bytes and bytes
// of 128 or more show as \xHH, and a frame too long for the board is traced
// whole. Each frame still gets its one reply.
TEST_F(BoardOnEmulator, TracesTheFramesAsTheBoardReadsThem)
{
    const uint64_t from = lastTx() + 1;
    const std::string overlong(zarvo_board::kFrameCapacity + 20, '7');
    link->sendToArduino(QByteArray::fromStdString("skip<1,2<3,\x80\x01,4>junk><" + overlong + ">"));
    EXPECT_EQ(link->recvFromArduino(), "90,90");
    EXPECT_EQ(link->recvFromArduino(), "90,90");
    exchange("<90,90,0>");

    std::vector<std::string> traced;
    ASSERT_TRUE(board->waitFor(
        [&](const std::vector<EmuEvent>& events) { return select(events, "rx", from).size() >= 3; }, 10000));
    for (const EmuEvent& e : select(board->events(), "rx", from))
        traced.push_back(e.rest);
    EXPECT_EQ(traced, (std::vector<std::string>{"3,\\x80\\x01,4", overlong, "90,90,0"}));
}

// A frame whose bytes stop coming for longer than a command takes is dropped
// unanswered, and what follows the pause is skipped as outside a frame; the
// emulator's trace reads it so too. A short pause inside a frame is no stall.
TEST_F(BoardOnEmulator, AFrameThatStallsIsDroppedUnanswered)
{
    auto traced = [&](uint64_t from) {
        std::vector<std::string> frames;
        for (const EmuEvent& e : select(board->events(), "rx", from))
            frames.push_back(e.rest);
        return frames;
    };

    // 3.5 s of silence after "<10,1": not <10,170,2>, and no reply.
    ASSERT_TRUE(waitForPulses(zarvo_board::kStartAngle, zarvo_board::kStartAngle));
    uint64_t from = board->events().back().t_us + 1;
    link->sendToArduino("<10,1");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    link->sendToArduino("70,2>");
    expectNoReplyLeft();
    exchange("<90,90,0>");
    EXPECT_EQ(reply(), "90,90");
    EXPECT_EQ(traced(from), std::vector<std::string>{"90,90,0"});
    EXPECT_TRUE(pulses(board->events(), "pan", from).empty()) << "the servos moved";

    // 40 ms: the frame is taken whole.
    from = lastTx() + 1;
    link->sendToArduino("<10,1");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    exchange("70,2>");
    EXPECT_EQ(reply(), "90,90");
    EXPECT_TRUE(waitForPulses(10, 170));
    EXPECT_EQ(traced(from), std::vector<std::string>{"10,170,2"});
}

TEST_F(BoardOnEmulator, TheLightFollowsTheModes)
{
    struct Case {
        int mode;
        int run_ms;             // how long the mode is sent
        std::vector<int> lit;   // complete lit runs expected (ms); empty: none
        std::vector<int> dark;  // complete dark runs expected
        int level;              // level throughout when there are no edges, else -1
    };
    const Case cases[] = {
        {1, 500, {}, {}, 1}, {0, 1300, {500}, {500}, -1}, {2, 700, {100}, {100}, -1}, {3, 1300, {100}, {100, 700}, -1},
        {4, 500, {}, {}, 0},
    };
    for (const Case& c : cases) {
        const std::string command = "<90,90," + std::to_string(c.mode) + ">";
        exchange(command);
        // The new pattern starts with the next period.
        const uint64_t start = lastTx() + 21000;
        uint64_t end = start;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (end < start + uint64_t(c.run_ms) * 1000 && std::chrono::steady_clock::now() < deadline) {
            exchange(command);
            end = lastTx();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_GE(end, start + uint64_t(c.run_ms) * 1000) << "mode " << c.mode;

        const auto all = board->events();
        std::vector<std::pair<uint64_t, int>> edges;
        for (const auto& e : ledEdges(all, start))
            if (e.first <= end)
                edges.push_back(e);
        if (c.level >= 0) {
            EXPECT_TRUE(edges.empty()) << "mode " << c.mode << " should not blink";
            int level = -1;
            for (const auto& e : ledEdges(all, 0))
                if (e.first <= start)
                    level = e.second;
            EXPECT_EQ(level, c.level) << "mode " << c.mode;
            continue;
        }
        const Runs runs = runsBetween(edges);
        ASSERT_FALSE(runs.lit.empty() && runs.dark.empty()) << "mode " << c.mode << " shows no pattern";
        for (int ms : runs.lit)
            EXPECT_TRUE(std::find(c.lit.begin(), c.lit.end(), ms) != c.lit.end())
                << "mode " << c.mode << ": lit for " << ms << " ms";
        for (int ms : runs.dark)
            EXPECT_TRUE(std::find(c.dark.begin(), c.dark.end(), ms) != c.dark.end())
                << "mode " << c.mode << ": dark for " << ms << " ms";
        for (int ms : c.dark)
            EXPECT_TRUE(std::find(runs.dark.begin(), runs.dark.end(), ms) != runs.dark.end())
                << "mode " << c.mode << ": never dark for " << ms << " ms";
    }
}

TEST_F(BoardOnEmulator, WatchdogPatternAfterSilenceAndBackOnCommands)
{
    ASSERT_TRUE(settle("<120,60,1>", "120,60"));
    ASSERT_TRUE(waitForPulses(120, 60));
    exchange("<120,60,1>");
    const uint64_t silent_from = lastTx();

    // About 2 s after the last command the light leaves the steady locked
    // pattern for short flashes; wait for the first one to end and the
    // second to begin and end.
    const bool flashed = board->waitFor(
        [&](const std::vector<EmuEvent>& events) { return ledEdges(events, silent_from).size() >= 3; }, 20000);
    ASSERT_TRUE(flashed);
    const auto events = board->events();
    const auto edges = ledEdges(events, silent_from);
    // Steady on until the watchdog, whose pattern starts with its flash.
    EXPECT_EQ(edges[0].second, 0);
    const double first_off_ms = double(edges[0].first - silent_from) / 1000.0;
    EXPECT_NEAR(first_off_ms, 2000 + 60, 25);
    const Runs runs = runsBetween(edges);
    for (int ms : runs.dark)
        EXPECT_EQ(ms, 940);
    for (int ms : runs.lit)
        EXPECT_EQ(ms, 60);

    // The servos held still meanwhile.
    EXPECT_TRUE(pulses(events, "pan", silent_from).empty());
    EXPECT_TRUE(pulses(events, "tilt", silent_from).empty());
    EXPECT_NEAR(lastPulse(events, "pan"), expectedPan(120), kTickUs);
    EXPECT_NEAR(lastPulse(events, "tilt"), expectedTilt(60), kTickUs);

    // Commands bring back the mode's pattern and the servos follow again.
    const uint64_t resumed = lastTx();
    ASSERT_TRUE(settle("<110,70,1>", "110,70"));
    const auto after = ledEdges(board->events(), resumed);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().second, 1);
    EXPECT_FALSE(pulses(board->events(), "pan", resumed).empty());
}

TEST_F(BoardOnEmulator, OpeningThePortAgainResetsTheBoard)
{
    ASSERT_TRUE(settle("<150,30,1>", "150,30"));
    link->close_port();
    ASSERT_TRUE(board->waitFor([](const std::vector<EmuEvent>& e) { return !select(e, "close").empty(); }, 3000));

    connected = false;
    ASSERT_TRUE(link->connect(QString::fromStdString(port)));
    EXPECT_TRUE(connected);
    exchange("<150,30,1>");
    EXPECT_EQ(reply(), "90,90");
    EXPECT_EQ(select(board->events(), "open").size(), 2u);
}

// How long the soaks run: a minute, or ZARVO_SOAK_SECONDS.
int soakSeconds()
{
    const char* text = std::getenv("ZARVO_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// What the line carries at its baud rate, 8N1: bytes a second.
constexpr double kLineBytesPerSecond = zarvo_protocol::kBaudRate / 10.0;

// A host on the emulator's port without the tracker's link, that writes as
// much and as fast as a test says without waiting for replies, and reads and
// drops whatever the board sends.
class RawHost {
public:
    explicit RawHost(const std::string& port) : fd_(open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios tio;
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B115200);
            cfsetospeed(&tio, B115200);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~RawHost()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Writes all of `text`, waiting for room up to a second.
    bool writeAll(const std::string& text)
    {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (done < text.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        return done == text.size();
    }

    void drain()
    {
        char buffer[4096];
        while (read(fd_, buffer, sizeof buffer) > 0) {}
    }

    // Writes `pattern` over and over at about `bytes_per_s` for `seconds`, a
    // few milliseconds' worth at a time as a program writing to a serial
    // port does, and ends with the last copy whole. A pass that comes late
    // writes at most `burst` bytes: the host does not catch up all at once.
    // `each` runs every pass with the seconds since the start; the stream
    // stops early when it returns false. Returns the bytes written.
    size_t stream(const std::string& pattern, double bytes_per_s, double seconds, size_t burst,
                  const std::function<bool(double)>& each = {})
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto last = start;
        double owed = 0;
        size_t sent = 0;
        size_t offset = 0;  // into the pattern
        std::string chunk;
        for (;;) {
            const auto now = Clock::now();
            const double t = std::chrono::duration<double>(now - start).count();
            if (t >= seconds)
                break;
            owed = std::min(owed + bytes_per_s * std::chrono::duration<double>(now - last).count(), double(burst));
            last = now;
            chunk.clear();
            for (size_t at = offset; chunk.size() < size_t(owed); at = 0)
                chunk.append(pattern, at, std::min(pattern.size() - at, size_t(owed) - chunk.size()));
            const ssize_t n = chunk.empty() ? 0 : write(fd_, chunk.data(), chunk.size());
            if (n > 0) {
                // What the terminal did not take is not sent: the pattern
                // goes on after the part written.
                sent += size_t(n);
                owed -= double(n);
                offset = (offset + size_t(n)) % pattern.size();
            }
            drain();
            if (each && !each(t))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (offset != 0 && writeAll(pattern.substr(offset)))
            sent += pattern.size() - offset;
        return sent;
    }

private:
    int fd_;
};

// The emulated board with a RawHost on its port, connected and past the
// board's ready frame.
class RawHostFixture {
protected:
    void startBoard()
    {
        if (!emulatorAvailable())
            GTEST_SKIP() << "zarvo-board-emu or the firmware was not built (no simavr or avr-gcc at configure time)";
        board = std::make_unique<EmulatedBoard>();
        ASSERT_FALSE(board->port().empty()) << "the emulator printed no port";
        host = std::make_unique<RawHost>(board->port());
        ASSERT_TRUE(host->isOpen()) << board->port();
        ASSERT_TRUE(board->waitFor(
            [](const std::vector<EmuEvent>& events) {
                const auto opens = select(events, "open");
                if (opens.empty())
                    return false;
                const auto tx = select(events, "tx", opens.back().t_us);
                return !tx.empty() && tx.front().rest == zarvo_protocol::kReadyPhrase;
            },
            10000))
            << "no ready frame";
    }

    // Sends `command` every 10 ms until the pulses show `pan` and `tilt`.
    bool settle(const std::string& command, int pan, int tilt)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            host->writeAll(command);
            host->drain();
            const auto events = board->events();
            if (std::fabs(lastPulse(events, "pan") - expectedPan(pan)) <= kTickUs &&
                std::fabs(lastPulse(events, "tilt") - expectedTilt(tilt)) <= kTickUs)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Emulated time of the last frame the board received whose text is `text`; 0 if none.
    uint64_t lastRx(const std::string& text) const
    {
        uint64_t t = 0;
        for (const EmuEvent& e : select(board->events(), "rx"))
            if (e.rest == text)
                t = e.t_us;
        return t;
    }

    // Sends `frame` once and returns the emulated time the board received
    // it; 0 if the emulator did not report it.
    uint64_t sendOnce(const std::string& frame)
    {
        const std::string text = frame.substr(1, frame.size() - 2);
        auto count = [&](const std::vector<EmuEvent>& events) {
            size_t n = 0;
            for (const EmuEvent& e : select(events, "rx"))
                n += e.rest == text;
            return n;
        };
        const size_t before = count(board->events());
        if (!host->writeAll(frame) ||
            !board->waitFor([&](const std::vector<EmuEvent>& events) { return count(events) > before; }, 10000))
            return 0;
        return lastRx(text);
    }

    std::unique_ptr<EmulatedBoard> board;
    std::unique_ptr<RawHost> host;
};

struct FloodCase {
    const char* name;
    bool random;  // random bytes; else valid commands
    bool soak;    // for soakSeconds(), else 3 s
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class BoardOnEmulatorFlood : public RawHostFixture, public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override { startBoard(); }
};

// A host writing 200 KB/s for a while, far more than the line carries: the
// emulator holds no more of it than a real host's serial driver and bridge
// would (its memory stays flat) and drops the rest, and a command sent once
// the flood stops is obeyed within a second, not after the whole flood has
// crossed the line at its rate (18 minutes for a minute's flood).
TEST_P(BoardOnEmulatorFlood, MemoryStaysFlatAndACommandAfterTheFloodIsObeyedAtOnce)
{
    const FloodCase& c = GetParam();
    const double seconds = c.soak ? soakSeconds() : 3;
    std::string pattern;
    if (c.random) {
        std::minstd_rand random(20240611);
        for (int i = 0; i < 65536; ++i)
            pattern += char(random() & 0xff);
    } else {
        pattern = "<10,170,4>";
    }

    const long before_kib = zarvo_test::resident_kib(board->pid());
    ASSERT_GT(before_kib, 0);
    std::vector<std::pair<double, long>> samples;  // (s, KiB)
    double next_sample = 0;
    const size_t sent = host->stream(pattern, 200000, seconds, 65536, [&](double t) {
        if (t >= next_sample) {
            next_sample += 0.5;
            samples.emplace_back(t, zarvo_test::resident_kib(board->pid()));
        }
        // Far beyond any bound: stop before the machine suffers.
        return samples.back().second - before_kib < 256 * 1024;
    });
    const double rate = double(sent) / seconds;
    EXPECT_GT(rate, 100000) << "the flood was too slow to show anything";

    long peak_kib = before_kib;
    for (const auto& sample : samples)
        peak_kib = std::max(peak_kib, sample.second);
    // The unbounded queue grew by what the line could not carry: 190 KB a second.
    EXPECT_LE(peak_kib - before_kib, 256) << "KiB grown while " << sent << " bytes were written";

    // A host that stops, then sends a fresh command (into a line that has
    // room for it again).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host->drain();
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->writeAll("<123,45,0>"));
    const bool read = board->waitFor(
        [](const std::vector<EmuEvent>& events) {
            for (const EmuEvent& e : select(events, "rx"))
                if (e.rest == "123,45,0")
                    return true;
            return false;
        },
        20000);
    const double obeyed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count();
    ASSERT_TRUE(read) << "the command was not read within 20 s";
    EXPECT_LT(obeyed_s, 1.0);
    // And it is what the servos go to.
    const uint64_t read_at = lastRx("123,45,0");
    EXPECT_TRUE(board->waitFor(
        [&](const std::vector<EmuEvent>& events) {
            return std::fabs(lastPulse(events, "pan") - expectedPan(123)) <= kTickUs &&
                   std::fabs(lastPulse(events, "tilt") - expectedTilt(45)) <= kTickUs;
        },
        10000));
    std::cout << "[ measured ] " << c.name << ": " << sent / 1000 << " KB in " << seconds << " s (" << int(rate / 1000)
              << " KB/s); emulator " << before_kib << " KiB before, " << peak_kib << " KiB at most, "
              << zarvo_test::resident_kib(board->pid()) << " KiB after; the next command read after "
              << int(obeyed_s * 1000) << " ms (emulated " << read_at << " us)\n";
}

INSTANTIATE_TEST_SUITE_P(, BoardOnEmulatorFlood,
                         ::testing::Values(FloodCase{"ValidCommands", false, false},
                                           FloodCase{"SoakRandomBytes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class BoardOnEmulatorStreaming : public RawHostFixture, public ::testing::Test {
protected:
    void SetUp() override { startBoard(); }

    // 87 % of the line, as fast as a host that does not wait for replies
    // sends: short commands, each answered with a longer reply while the
    // servos hold three-digit angles, so the replies alone would take more
    // than the whole line. From the board's time `from_us` until its clock
    // has passed `until_us`: the tests judge by the board's clock, which on a
    // loaded machine falls behind the wall clock (the emulator then skips
    // what it cannot catch up), so a stream timed by the wall clock would
    // end before the board had seen as much of it.
    void streamAt87(const std::string& command, uint64_t from_us, uint64_t until_us)
    {
        double next_look = 0;
        host->stream(command, 0.87 * kLineBytesPerSecond, kMostStreamSeconds, 128, [&](double t) {
            if (t < next_look)
                return true;
            next_look = t + 0.05;
            return board->latestUs() < until_us;
        });
        EXPECT_GE(board->latestUs(), until_us)
            << "the board's clock did not get there within " << kMostStreamSeconds << " s";
        // What reached the board, by its clock.
        const std::string text = command.substr(1, command.size() - 2);
        size_t frames = 0;
        for (const EmuEvent& e : select(board->events(), "rx", from_us))
            frames += e.t_us <= until_us && e.rest == text;
        const double seconds = double(until_us - from_us) / 1e6;
        EXPECT_GT(double(frames * command.size()) / seconds, 0.75 * kLineBytesPerSecond)
            << "the stream was too slow to show anything";
    }
    // Far longer than any stream takes on the board's clock, however far it
    // falls behind.
    static constexpr double kMostStreamSeconds = 60;
};

// Slewing and the light keep time, one step per 20 ms period, however fast
// commands come; replies go on meanwhile, with the angles as they move.
TEST_F(BoardOnEmulatorStreaming, TheServosSlewAndTheLightBlinksOnTime)
{
    ASSERT_TRUE(settle("<170,170,1>", 170, 170));
    const uint64_t from = sendOnce("<170,170,1>");
    ASSERT_NE(from, 0u);
    streamAt87("<9,9,2>", from, from + 3000000);

    const auto events = board->events();
    uint64_t started = 0;  // the first streamed command's arrival
    for (const EmuEvent& e : select(events, "rx", from))
        if (e.rest == "9,9,2") {
            started = e.t_us;
            break;
        }
    ASSERT_NE(started, 0u);

    // From 170 to 9: a step of 2 degrees every period, no period missed.
    const auto pan = pulses(events, "pan", started);
    ASSERT_FALSE(pan.empty()) << "the pan servo never moved";
    const int steps = (170 - 9 + zarvo_board::kSlewDegreesPerPeriod - 1) / zarvo_board::kSlewDegreesPerPeriod;
    EXPECT_NEAR(pan.back().second, expectedPan(9), kTickUs);
    EXPECT_EQ(pan.size(), size_t(steps));
    EXPECT_LT(pan.front().first - started, 2 * 20000u);
    for (size_t i = 1; i < pan.size(); ++i)
        EXPECT_NEAR(double(pan[i].first - pan[i - 1].first), 20000.0, 100.0) << "step " << i;

    // The off-centre mode's fast blink, on time, from the next period on.
    const Runs runs = runsBetween(ledEdges(events, started + 21000));
    ASSERT_GE(runs.lit.size(), 5u) << "the light did not blink";
    for (int ms : runs.lit)
        EXPECT_EQ(ms, 100);
    for (int ms : runs.dark)
        EXPECT_EQ(ms, 100);

    // The last reply reports where the servos went.
    const auto tx = select(events, "tx", started);
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.back().rest, "9,9");
    std::cout << "[ measured ] pan from 170 to 9 in " << pan.size() << " steps over "
              << (pan.back().first - started) / 1000 << " ms while " << tx.size() << " replies went out\n";
}

// The link watchdog counts under a stream of frames that are not commands:
// 2 s after the last valid one the servos hold and the light shows the
// watchdog's flash.
TEST_F(BoardOnEmulatorStreaming, TheWatchdogHoldsUnderAStreamOfInvalidFrames)
{
    ASSERT_TRUE(settle("<170,170,1>", 170, 170));
    const uint64_t last_command = sendOnce("<170,170,1>");
    ASSERT_NE(last_command, 0u);
    streamAt87("<9,9,7>", last_command, last_command + 3500000);  // no light mode 7

    const auto events = board->events();
    const auto edges = ledEdges(events, last_command);
    ASSERT_GE(edges.size(), 3u) << "no watchdog pattern";
    EXPECT_EQ(edges[0].second, 0);
    EXPECT_NEAR(double(edges[0].first - last_command) / 1000.0, 2000 + 60, 25);
    const Runs runs = runsBetween(edges);
    for (int ms : runs.dark)
        EXPECT_EQ(ms, 940);
    for (int ms : runs.lit)
        EXPECT_EQ(ms, 60);
    EXPECT_TRUE(pulses(events, "pan", last_command).empty()) << "the servos moved";
    EXPECT_FALSE(select(events, "tx", last_command + 2500000).empty()) << "no replies under the stream";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
