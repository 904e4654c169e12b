// SPDX-License-Identifier: GPL-3.0-or-later
// The serial link against the board simulator, over a real pseudo-terminal
// and through QSerialPort: handshake, frame reading, the exchange, and the
// ways a connection fails.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSet>

#include <gtest/gtest.h>

#include "board_sim.h"
#include "link/comm_ard.h"
#include "console.h"
#include "pty_peer.h"
#include "tools/common/port_lock.h"

namespace {

using zarvo_test::BoardSim;
using zarvo_test::CoutCapture;
using zarvo_test::PtyPeer;

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What the window binds to the link, as plain variables.
class LinkFixture : public ::testing::Test {
protected:
    bool port_open() const { return link.is_open(); }

    // The bounds on the link's waits, one at a time.
    void set_handshake_timeout(int ms)
    {
        ard_connect::Bounds bounds = link.bounds();
        bounds.handshake_timeout_ms = ms;
        link.set_bounds(bounds);
    }
    void set_reply_timeout(int ms)
    {
        ard_connect::Bounds bounds = link.bounds();
        bounds.reply_timeout_ms = ms;
        link.set_bounds(bounds);
    }

    // Connects to `sim` and checks that it worked; leaves the console empty.
    void connect_to(const BoardSim& sim)
    {
        ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
        ASSERT_TRUE(link.connect(sim.port)) << console.take();
        console.take();
    }

    CoutCapture console;
    bool is_connected = false;
    QString pan = "old pan";
    QString tilt = "old tilt";
    int updates = 0;
    int lost = 0;
    bool connected_when_lost = true;
    ard_connect link{ArdParent{is_connected, pan, tilt, [this] { ++updates; },
                               [this] {
                                   ++lost;
                                   connected_when_lost = is_connected;
                               }}};
};

// A quick simulator: talks 30 ms after the host opens the port.
QStringList quick(QStringList flags) { return QStringList{"--ready-delay", "30"} + flags; }

TEST_F(LinkFixture, ConstructionPrintsArdCreatedAndOpensNoPort)
{
    EXPECT_EQ(console.take(), "ard created\n");
    EXPECT_FALSE(port_open());
    link.runTest("<90,90,0>");  // nothing to talk to: nothing happens
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(updates, 0);
}

struct HandshakeCase {
    const char* name;
    QStringList flags;
    std::string printed;  // console after "ard created"
    bool connects;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class Handshake : public LinkFixture, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, PrintsEachFrameUntilTheReadyOne)
{
    const HandshakeCase& c = GetParam();
    BoardSim sim(quick(c.flags));
    ASSERT_FALSE(sim.port.isEmpty());
    console.take();
    set_handshake_timeout(700);

    EXPECT_EQ(link.connect(sim.port), c.connects);
    EXPECT_EQ(console.take(), c.printed);
    EXPECT_EQ(is_connected, c.connects);
    EXPECT_EQ(port_open(), c.connects) << "a failed attempt closes its port";
    // The host sends nothing before the ready frame, and nothing at all here.
    EXPECT_EQ(sim.log().remove("closed\n").remove("hangup\n"), "");
}

const std::string kFail = "Not able to connect on this port\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, Handshake,
    ::testing::Values(
        HandshakeCase{"ReadyOnly", {}, "Zarvo servos ready!\n", true},
        HandshakeCase{
            "LogLinesNoiseAndFramesBeforeReady",
            {"--chatter", "--noise", "log: tick\\r\\n", "--pre-frame", "booting", "--pre-frame", "servo check"},
            "booting\nservo check\nZarvo servos ready!\n",
            true},
        HandshakeCase{
            "HighBytesOutsideFramesAreSkipped", {"--noise", "\\xff\\x80\\xb0"}, "Zarvo servos ready!\n", true},
        HandshakeCase{"PhraseAnywhereInTheFrame",
                      {"--ready-frame", "v2 Zarvo servos ready! ok"},
                      "v2 Zarvo servos ready! ok\n",
                      true},
        HandshakeCase{"StartMarkerInsideAFrameIsDropped",
                      {"--ready-frame", "Zarvo servos <ready!"},
                      "Zarvo servos ready!\n",
                      true},
        // Nothing a board sends can drive the terminal: control bytes, DEL
        // and line ends print as \xHH, printable text as it came, but for the
        // backslash, which prints doubled.
        HandshakeCase{
            "ControlBytesPrintEscaped",
            {"--pre-frame", "two\\r\\nlines\\t\\x00|\\x1b[2J\\x1b]0;owned\\x07\\x7f|\\x1f\\x20~\\\\x41"},
            "two\\x0d\\x0alines\\x09\\x00|\\x1b[2J\\x1b]0;owned\\x07\\x7f|\\x1f ~\\\\x41\nZarvo servos ready!\n",
            true},
        // The text \x1b and the escape byte itself print differently.
        HandshakeCase{"ABackslashPrintsDoubled",
                      {"--pre-frame", "\\\\x1b|\\x1b|\\\\|a\\\\\\\\b"},
                      "\\\\x1b|\\x1b|\\\\|a\\\\\\\\b\nZarvo servos ready!\n",
                      true},
        HandshakeCase{"PhraseSplitOverTwoFramesIsNotReady",
                      {"--never-ready", "--pre-frame", "Zarvo servos", "--pre-frame", " ready!"},
                      "Zarvo servos\n ready!\n" + kFail,
                      false},
        HandshakeCase{"NeverReady", {"--never-ready", "--chatter"}, kFail, false},
        HandshakeCase{"HighByteInAFrameFails", {"--high-in-handshake"}, kFail, false},
        HandshakeCase{"OverlongFrameFails", {"--pre-frame", QString(5000, 'x')}, kFail, false},
        HandshakeCase{"HangUpDuringHandshakeFails", {"--hangup-after", "0"}, kFail, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A high byte fails the handshake at the byte, without waiting for the end
// of its frame (which here comes 3 s later, within the 5 s bound).
TEST_F(LinkFixture, AHighByteInAHandshakeFrameFailsAtOnce)
{
    PtyPeer peer({{100, "<ab"}, {0, "\x80"}, {3000, ">"}});
    ASSERT_FALSE(peer.port.isEmpty()) << "no pseudo-terminal";
    console.take();
    const auto start = Clock::now();
    EXPECT_FALSE(link.connect(peer.port));
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_EQ(console.take(), kFail);
    EXPECT_FALSE(is_connected);
    EXPECT_FALSE(port_open());
    EXPECT_FALSE(peer.done()) << "the end marker came before the attempt failed";
}

struct ReplyCase {
    const char* name;
    QStringList flags;  // the simulator jumps straight to each command's angles
    // after the command <90,45,1>:
    const char* pan;
    const char* tilt;
    int updates;
    std::string printed;
    // after a second command <10,20,0>:
    const char* pan2;
    const char* tilt2;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Reply : public LinkFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, StoresTheFirstTwoFieldsOfTheNextFrame)
{
    const ReplyCase& c = GetParam();
    BoardSim sim(quick(QStringList{"--rate", "0"} + c.flags));
    connect_to(sim);

    link.runTest("<90,45,1>");
    EXPECT_EQ(pan, c.pan);
    EXPECT_EQ(tilt, c.tilt);
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(console.take(), c.printed);

    // The link stays in step with the board after whatever the first reply was.
    link.runTest("<10,20,0>");
    EXPECT_EQ(pan, c.pan2);
    EXPECT_EQ(tilt, c.tilt2);

    EXPECT_TRUE(is_connected);
    EXPECT_EQ(lost, 0);
    ASSERT_TRUE(sim.wait_for_log("<10,20,0>\n"));
    EXPECT_EQ(sim.log(), "<90,45,1>\n<10,20,0>\n") << "commands go out unchanged, with nothing added";
}

const std::string kSplit = "error split data :  1\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, Reply,
    ::testing::Values(
        ReplyCase{"Plain", {}, "90", "45", 1, "", "10", "20"},
        ReplyCase{"LogLinesAndHighBytesBetweenFrames",
                  {"--chatter", "--noise", "\\xfe boot\\r\\n"},
                  "90",
                  "45",
                  1,
                  "",
                  "10",
                  "20"},
        ReplyCase{"TextBeforeAStartMarkerJoinsTheFrame", {"--reply", "a<b<90,45>"}, "b90", "45", 1, "", "10", "20"},
        ReplyCase{"DoubledStartMarker", {"--reply", "<<90,45>"}, "90", "45", 1, "", "10", "20"},
        ReplyCase{"ThreeFields", {"--three-fields"}, "90", "45", 1, "", "10", "20"},
        ReplyCase{"EmptyFrame", {"--reply", "<>"}, "", "old tilt", 0, kSplit, "10", "20"},
        ReplyCase{"NoComma", {"--no-comma"}, "90", "old tilt", 0, kSplit, "10", "old tilt"},
        ReplyCase{"HighByteDropsTheReply",
                  {"--high-in-reply", "1"},
                  "old pan",
                  "old tilt",
                  0,
                  "reply dropped : byte of 128 or more in frame\n",
                  "10",
                  "20"},
        ReplyCase{"HighByteAfterAStrayStartMarker",
                  {"--reply", "<9\\xb0<1,2>"},
                  "old pan",
                  "old tilt",
                  0,
                  "reply dropped : byte of 128 or more in frame\n",
                  "10",
                  "20"},
        ReplyCase{"OverlongFrameDropsTheReply",
                  {"--reply", "<" + QString(5000, '7') + ">"},
                  "old pan",
                  "old tilt",
                  0,
                  "reply dropped : frame longer than 4096 bytes\n",
                  "10",
                  "20"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, DisplaysFollowAMovingMount)
{
    BoardSim sim(quick({"--start", "90,90", "--rate", "5"}));
    connect_to(sim);
    std::vector<std::pair<QString, QString>> seen;
    for (int i = 0; i < 3; ++i) {
        link.runTest("<100,82,2>");
        seen.emplace_back(pan, tilt);
    }
    using P = std::pair<QString, QString>;
    EXPECT_EQ(seen, (std::vector<P>{P{"95", "85"}, P{"100", "82"}, P{"100", "82"}}));
    EXPECT_EQ(updates, 3);
}

TEST_F(LinkFixture, AnExtraFramePutsRepliesOneBehind)
{
    BoardSim sim(quick({"--rate", "0", "--extra-frame", "hello"}));
    connect_to(sim);

    link.runTest("<10,20,0>");
    EXPECT_EQ(pan, "hello");
    EXPECT_EQ(console.take(), kSplit);
    link.runTest("<30,40,0>");
    EXPECT_EQ(pan, "10");
    EXPECT_EQ(tilt, "20");
    link.runTest("<50,60,0>");
    EXPECT_EQ(pan, "30");
    EXPECT_EQ(tilt, "40");
    EXPECT_EQ(updates, 2);
}

TEST_F(LinkFixture, EachFrameBeyondOnePerCommandPutsRepliesOneFurtherBehind)
{
    BoardSim sim(quick({"--rate", "0", "--frames-per-command", "2"}));
    connect_to(sim);
    std::vector<std::pair<QString, QString>> seen;
    for (int i = 1; i <= 6; ++i) {
        link.runTest(QString("<%1,%2,0>").arg(i).arg(10 * i));
        seen.emplace_back(pan, tilt);
    }
    using P = std::pair<QString, QString>;
    EXPECT_EQ(seen,
              (std::vector<P>{P{"1", "10"}, P{"1", "10"}, P{"2", "20"}, P{"2", "20"}, P{"3", "30"}, P{"3", "30"}}));
    EXPECT_TRUE(is_connected);
    EXPECT_EQ(console.take(), "");
}

TEST_F(LinkFixture, NulBytesInAReplyAreKept)
{
    BoardSim sim(quick({"--reply", "<1\\x002\\x00,\\x003>"}));
    connect_to(sim);
    link.runTest("<90,90,0>");
    EXPECT_EQ(pan, QString::fromLatin1("1\0"
                                       "2\0",
                                       4));
    EXPECT_EQ(tilt, QString::fromLatin1("\0"
                                        "3",
                                        2));
    EXPECT_EQ(updates, 1);
}

// Boards that never stop sending: every exchange still completes at once
// with the next frame, and the connection stays up.
struct FloodCase {
    const char* name;
    QStringList flags;
    // The console line with which every exchange drops its reply, when it is
    // fixed: printed by the first, then once a second with the count of the
    // others.
    std::string dropped_each;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public LinkFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, EveryExchangeCompletesAndTheConnectionStays)
{
    const FloodCase& c = GetParam();
    BoardSim sim(quick(c.flags));
    connect_to(sim);
    set_reply_timeout(3000);
    long long slowest = 0;
    const int exchanges = 300;
    long told = 0;  // replies dropped with dropped_each, by the console
    auto count_told = [&](int i) {
        const std::string printed = console.take();
        if (printed.empty())
            return;
        const std::string more = " (and ";
        ASSERT_EQ(printed.rfind(c.dropped_each, 0), 0u) << "exchange " << i << ": " << printed;
        ASSERT_EQ(printed.back(), '\n');
        told += 1;
        if (printed.size() > c.dropped_each.size() + 1) {
            ASSERT_EQ(printed.compare(c.dropped_each.size(), more.size(), more), 0) << printed;
            told += std::stol(printed.substr(c.dropped_each.size() + more.size()));
        }
    };
    for (int i = 0; i < exchanges; ++i) {
        const auto start = Clock::now();
        link.runTest("<100,80,1>");
        slowest = std::max(slowest, ms_since(start));
        ASSERT_TRUE(is_connected) << "exchange " << i << ": " << console.take();
        if (!c.dropped_each.empty()) {
            if (i == 0) {
                ASSERT_EQ(console.text(), c.dropped_each + "\n");
            }
            count_told(i);
        }
    }
    if (!c.dropped_each.empty()) {
        link.close_port();  // and with it, what is still held back
        count_told(exchanges);
        EXPECT_EQ(told, exchanges);
    }
    EXPECT_LT(slowest, 2000) << "an exchange waited out most of its bound";
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(sim.wait_for_log("<100,80,1>\n")) << "commands still reach the board";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Flood,
    ::testing::Values(
        FloodCase{"ValidFrames", {"--flood", "frames"}, ""}, FloodCase{"RandomBytes", {"--flood", "random"}, ""},
        FloodCase{"StartMarkers", {"--flood", "lt"}, "reply dropped : frame longer than 4096 bytes"},
        FloodCase{"TwoFramesPerCommandWithNoise", {"--frames-per-command", "2", "--noise", QString(3000, 'n')}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A board sending random bytes spoils nearly every reply, thousands a
// second: "reply dropped" comes at most once a second for each reason, with
// the count of those left out, and the counts add up. The lines the tracker's
// rules fix ("error split data") stay one per reply.
TEST_F(LinkFixture, AFloodOfSpoiltRepliesPrintsALineASecond)
{
    BoardSim sim(quick({"--flood", "random"}));
    connect_to(sim);
    set_reply_timeout(3000);
    const int seconds = 2;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    long exchanges = 0;
    while (Clock::now() < until) {
        link.runTest("<90,90,0>");
        ++exchanges;
        ASSERT_TRUE(is_connected) << "exchange " << exchanges;
    }
    link.close_port();  // and with it, what is still held back
    const QStringList lines = QString::fromStdString(console.take()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression dropped("^reply dropped : (byte of 128 or more in frame|frame longer than 4096 bytes)"
                                     "( \\(and ([0-9]+) more since the last one shown\\))?$");
    long dropped_lines = 0;
    long dropped_told = 0;
    long split_lines = 0;
    for (const QString& line : lines) {
        if (line == "error split data :  1") {
            ++split_lines;
            continue;
        }
        const QRegularExpressionMatch m = dropped.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        ++dropped_lines;
        dropped_told += 1 + m.captured(3).toLong();
    }
    EXPECT_GT(exchanges - updates - split_lines, 100) << "few replies were dropped: nothing was tested";
    EXPECT_LE(dropped_lines, 2 * (seconds + 1) + 2);
    EXPECT_EQ(dropped_told, exchanges - updates - split_lines) << "every exchange stores, splits or drops its reply";
}

// The text of the simulator's frame number `n` with --numbered `bytes`.
std::string numbered_text(const std::string& n, std::size_t bytes)
{
    std::string text = n + ",";
    do
        text += n + ".";
    while (text.size() < bytes);
    if (bytes > n.size() + 1)
        text.resize(bytes);
    return text;
}

int soak_seconds()
{
    const char* text = std::getenv("ZARVO_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// Boards that send more than the link keeps, every frame numbered: where
// input is dropped, the frame it cut is dropped with it, so every reply
// stored is one whole frame, never the head of one and the tail of another.
struct SpliceCase {
    const char* name;
    QStringList flags;  // with --numbered kFrameBytes
    int seconds;        // 0: ZARVO_SOAK_SECONDS, a minute by default
};

void PrintTo(const SpliceCase& c, std::ostream* os) { *os << c.name; }

class NoSplicedReply : public LinkFixture, public ::testing::WithParamInterface<SpliceCase> {
protected:
    static constexpr std::size_t kFrameBytes = 300;
};

TEST_P(NoSplicedReply, EveryReplyStoredIsOneWholeFrame)
{
    const SpliceCase& c = GetParam();
    BoardSim sim(quick(c.flags + QStringList{"--numbered", QString::number(kFrameBytes)}));
    connect_to(sim);
    set_reply_timeout(3000);
    const auto until = Clock::now() + std::chrono::seconds(c.seconds > 0 ? c.seconds : soak_seconds());
    long exchanges = 0;
    long last_serial = 0;
    long skipped = 0;  // frames never read, dropped with the input beyond the bound
    while (Clock::now() < until) {
        const int before = updates;
        link.runTest("<90,90,0>");
        ++exchanges;
        ASSERT_TRUE(is_connected) << "exchange " << exchanges << ": " << console.take();
        ASSERT_EQ(console.take(), "") << "exchange " << exchanges;
        ASSERT_EQ(updates, before + 1) << "exchange " << exchanges;
        const std::string text = (pan + "," + tilt).toStdString();
        ASSERT_EQ(text, numbered_text(pan.toStdString(), kFrameBytes))
            << "exchange " << exchanges << " stored a reply made of more than one frame";
        const long serial = pan.toLong();
        ASSERT_GT(serial, last_serial) << "exchange " << exchanges;
        skipped += serial - last_serial - 1;
        last_serial = serial;
    }
    EXPECT_GT(skipped, 0) << "nothing was dropped in " << exchanges << " exchanges: nothing was tested";
}

INSTANTIATE_TEST_SUITE_P(Quick, NoSplicedReply,
                         ::testing::Values(SpliceCase{"EndlessFrames", {"--flood", "frames"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Soak, NoSplicedReply,
                         ::testing::Values(SpliceCase{"TwoFramesPerCommand", {"--frames-per-command", "2"}, 0},
                                           SpliceCase{"EndlessFrames", {"--flood", "frames"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, PortsThatDoNotExistFail)
{
    console.take();
    for (const QString& name : {QString("/dev/ttyZARVO-none"), QString("COM99"), QString(""), QString("/tmp")}) {
        EXPECT_FALSE(link.connect(name)) << name.toStdString();
        EXPECT_EQ(console.take(), kFail) << name.toStdString();
        EXPECT_FALSE(is_connected);
        EXPECT_FALSE(port_open());
    }
}

// The stand-in boards wait, once they have made their pseudo-terminal, for
// the lock file a host may still hold on a device of the same number just
// closed: the name they wait on is the one the serial port takes.
TEST(PortLock, TheStandInsWaitOnTheLockFileTheSerialPortTakes)
{
    EXPECT_EQ(tools::port_lock_name("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(tools::port_lock_name("/dev/ttyACM0"), "LCK..ttyACM0");
    zarvo_test::PtyPeer peer({});
    ASSERT_FALSE(peer.port.isEmpty());
    EXPECT_TRUE(tools::wait_until_port_unlocked(peer.port.toStdString(), 0));
    QSerialPort port(peer.port);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    EXPECT_FALSE(tools::wait_until_port_unlocked(peer.port.toStdString(), 50)) << "no lock file seen while open";
    port.close();
    EXPECT_TRUE(tools::wait_until_port_unlocked(peer.port.toStdString(), 0));

    // One left by a host killed while it held the port goes.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string left = "/var/lock/" + tools::port_lock_name(peer.port.toStdString());
    std::ofstream(left) << ended << "\nzarvo\nhost\n";
    EXPECT_TRUE(tools::wait_until_port_unlocked(peer.port.toStdString(), 0));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(left)));
}

// A failed connect keeps why: the step, the serial port's own error, and
// the first bytes the board sent, as they came (frames and all); the next
// connect starts afresh.
TEST_F(LinkFixture, AFailedConnectKeepsWhyAndWhatTheBoardSent)
{
    console.take();
    EXPECT_FALSE(link.connect("/dev/ttyZARVO-none"));
    EXPECT_EQ(link.last_connect_failure().kind, ard_error::Kind::NotOpen);
    EXPECT_EQ(link.last_connect_failure().port_error, static_cast<int>(QSerialPort::DeviceNotFoundError));
    EXPECT_FALSE(link.last_connect_failure().port_error_text.isEmpty());
    EXPECT_TRUE(link.last_connect_failure().received.isEmpty());

    struct Case {
        const char* what;
        std::string sent;
        ard_error::Kind kind;
        std::string kept;
        bool cut;
    };
    const std::string junk(100, 'j');
    const Case cases[] = {
        {"nothing", "", ard_error::Kind::Timeout, "", false},
        {"a frame that is not the ready one", "<hello>", ard_error::Kind::Timeout, "<hello>", false},
        {"more than is kept", "<x>" + junk, ard_error::Kind::Timeout,
         ("<x>" + junk).substr(0, ard_connect::handshake_bytes_kept), true},
        {"a byte of 128 or more", "ab<c\xd0", ard_error::Kind::BadByte, "ab<c\xd0", false},
    };
    set_handshake_timeout(600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPeer board({{50, c.sent}});
        ASSERT_FALSE(board.port.isEmpty());
        EXPECT_FALSE(link.connect(board.port));
        const ard_connect::ConnectFailure& failure = link.last_connect_failure();
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.port_error, 0) << failure.port_error_text.toStdString();
        EXPECT_EQ(failure.received.toStdString(), c.kept);
        EXPECT_EQ(failure.received_cut, c.cut);
        console.take();
    }
}

TEST_F(LinkFixture, AHandshakeThatRunsOutClosesThePortAndARetrySucceeds)
{
    BoardSim sim(quick({"--ready-on-open", "2"}));
    ASSERT_FALSE(sim.port.isEmpty());
    console.take();
    set_handshake_timeout(800);

    const auto start = Clock::now();
    EXPECT_FALSE(link.connect(sim.port));
    const auto took = ms_since(start);
    EXPECT_GE(took, 800);
    EXPECT_LT(took, 800 + 3000);
    EXPECT_EQ(console.take(), kFail);
    EXPECT_FALSE(is_connected);
    EXPECT_FALSE(port_open());
    EXPECT_TRUE(sim.wait_for_log("closed\n")) << "the board saw the port closed";

    EXPECT_TRUE(link.connect(sim.port));
    EXPECT_EQ(console.take(), "Zarvo servos ready!\n");
    EXPECT_TRUE(is_connected);
    link.runTest("<90,90,0>");
    EXPECT_EQ(updates, 1);
}

// Disconnect ends a connection between two exchanges: the port closes, the
// flag drops without the lost-connection call, and the next connect, on the
// same port, starts afresh with a board that has reset.
TEST_F(LinkFixture, DisconnectClosesThePortAndAConnectStartsAfresh)
{
    console.take();
    link.disconnect();  // nothing to end
    EXPECT_EQ(console.take(), "");

    BoardSim sim(quick({"--start", "45,120", "--rate", "3"}));
    connect_to(sim);
    link.runTest("<100,50,1>");
    link.runTest("<100,50,1>");
    EXPECT_EQ(pan, "51");
    EXPECT_EQ(tilt, "114");

    link.disconnect();
    EXPECT_EQ(console.take(), "Disconnected from port : " + sim.port.toStdString() + "\n");
    EXPECT_FALSE(is_connected);
    EXPECT_FALSE(port_open());
    EXPECT_EQ(lost, 0) << "a disconnect is no lost connection";
    EXPECT_TRUE(sim.wait_for_log("closed\n")) << "the board did not see the port closed";
    link.runTest("<10,10,1>");  // no port: nothing is sent
    link.disconnect();          // and nothing more to end
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(sim.commands(), (QStringList{"<100,50,1>", "<100,50,1>"}));
    EXPECT_EQ(updates, 2);

    connect_to(sim);
    EXPECT_TRUE(is_connected);
    link.runTest("<100,50,1>");
    EXPECT_EQ(pan, "48") << "the reply of a board reset by the open, and no reply of the last session";
    EXPECT_EQ(tilt, "117");
    EXPECT_EQ(sim.log_lines(), (QStringList{"<100,50,1>", "<100,50,1>", "closed", "<100,50,1>"}));
}

TEST_F(LinkFixture, ABoardResettingOnOpenIsWaitedFor)
{
    // An Uno needs up to about two seconds after the port opens.
    BoardSim sim({"--ready-delay", "2000"});
    ASSERT_FALSE(sim.port.isEmpty());
    EXPECT_TRUE(link.connect(sim.port));
}

// The connection ends the same way whichever fault ends it.
struct LossCase {
    const char* name;
    QStringList flags;
    int reply_timeout_ms;
    int ends_within_ms;
    bool port_survives;  // whether the same port name opens again afterwards
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class Loss : public LinkFixture, public ::testing::WithParamInterface<LossCase> {};

TEST_P(Loss, EndsTheConnectionOnceWithinTheBound)
{
    const LossCase& c = GetParam();
    BoardSim sim(quick(c.flags));
    set_reply_timeout(c.reply_timeout_ms);
    connect_to(sim);
    link.runTest("<90,90,0>");
    ASSERT_EQ(updates, 1);
    ASSERT_EQ(console.take(), "");

    const auto start = Clock::now();
    link.runTest("<91,90,0>");
    const auto took = ms_since(start);
    EXPECT_LT(took, c.ends_within_ms);
    EXPECT_EQ(console.take(), "Lost connection to port : " + sim.port.toStdString() + "\n");
    EXPECT_FALSE(is_connected);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(connected_when_lost) << "is_connected is cleared before connection_lost runs";
    EXPECT_FALSE(port_open());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(pan, "90");

    // The frame loop goes on; further exchanges do nothing.
    link.runTest("<92,90,0>");
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(lost, 1);

    // Connect works again: to the same board when its port survived, else
    // to a new one. (A hung-up pseudo-terminal's number is free at once, and
    // another test's new one may already have it: the dead name is not
    // tried again.)
    std::optional<BoardSim> fresh;
    if (c.port_survives) {
        EXPECT_TRUE(link.connect(sim.port));
        console.take();
    } else {
        fresh.emplace(quick({}));
        connect_to(*fresh);
    }
    EXPECT_TRUE(is_connected);
    link.runTest("<80,90,0>");
    EXPECT_EQ(updates, 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, Loss,
                         ::testing::Values(LossCase{"SilentBoard", {"--silent-after", "1"}, 300, 300 + 2000, true},
                                           // A hang-up is a port error: seen when it happens, long
                                           // before the reply bound runs out.
                                           LossCase{"HangUp", {"--hangup-after", "1"}, 10000, 3000, false},
                                           LossCase{"HangUpMidFrame",
                                                    {"--reply", "<90,90>", "--reply", "<2,", "--hangup-after", "1"},
                                                    10000,
                                                    3000,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulator's log of what the host sends: frames read by the host's own
// rules but without a bound and with every byte kept, the bytes between
// frames as "stray" lines (at a line end, at 201 bytes or at the next
// frame), and frames before the ready frame marked early.
TEST_F(LinkFixture, TheSimulatorLogsEveryByteTheHostSends)
{
    BoardSim sim(quick({"--rate", "0"}));
    connect_to(sim);
    const std::string longest(5000, 'z');
    const std::string stray_run(250, 'n');
    link.sendToArduino(QByteArray::fromStdString("boot\n<1<2>x\xb0y<" + longest + "><p\xb0q>" + stray_run + "<end>"));
    ASSERT_TRUE(sim.wait_for_log("<end>\n"));
    EXPECT_EQ(sim.log().toStdString(), "stray: boot\\n\n<12>\nstray: x\\xb0y\n<" + longest + ">\n<p\\xb0q>\nstray: " +
                                           std::string(201, 'n') + "\nstray: " + std::string(49, 'n') + "\n<end>\n");
}

TEST(BoardSimLog, FramesBeforeTheReadyFrameAreEarly)
{
    BoardSim sim({"--never-ready", "--ready-delay", "0"});
    ASSERT_FALSE(sim.port.isEmpty());
    const int fd = ::open(sim.port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string sent = "<hello>x<a<b>";
    EXPECT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    EXPECT_TRUE(sim.wait_for_log("early: <ab>\n"));
    ::close(fd);
    ASSERT_TRUE(sim.wait_for_log("closed\n"));
    EXPECT_EQ(sim.log(), "early: <hello>\nstray: x\nearly: <ab>\nclosed\n");
}

TEST(AvailablePortNames, AreDevicePathsAsTyped)
{
    const QStringList names = available_port_names();
    for (const QString& n : names)
        EXPECT_TRUE(n.startsWith("/dev/")) << n.toStdString();
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
