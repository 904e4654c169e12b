// SPDX-License-Identifier: GPL-3.0-or-later
// Disconnect in the window: its button follows the connection, it closes
// the port between two passes and says so, and Connect then works again.
// Twenty Disconnect and Connect cycles, on one board simulator, on two in
// turn and on the emulated firmware: every connect succeeds, each session's
// board gets exactly the commands the window sent in it, and the window's
// memory stays flat.
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "app_fixture.h"
#include "board_sim.h"
#include "process_memory.h"
#include "stand_in.h"
#include "vision/opr.h"

using namespace zarvo_test;

namespace {

// A click on `button` waiting in the next pass's event pump, and that pass.
void click_during_a_pass(App& app, QPushButton* button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    app.record_pass();
}

// Waits until `done` holds, looking every few milliseconds, for up to `ms`.
bool wait_until(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

class Disconnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
        app = std::make_unique<App>(rig.environment());
        ASSERT_NE(app->DisconnectButton, nullptr);
        ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
        app->COMlineEdit->setText(sim.port);
    }

    QString status() const { return app->StatusLine ? app->StatusLine->text() : QString(); }

    WorkDir work;
    Rig rig;
    CoutCapture out;
    BoardSim sim{{"--ready-delay", "50", "--rate", "0"}};
    std::unique_ptr<App> app;
};

TEST_F(Disconnect, ClosesThePortBetweenTwoPassesAndSaysSo)
{
    EXPECT_FALSE(app->DisconnectButton->isEnabled());
    app->COMlineEdit->setText("/dev/zarvo-no-such-port");
    click_during_a_pass(*app, app->ConnectButton);
    EXPECT_FALSE(app->DisconnectButton->isEnabled()) << "enabled after a failed Connect";

    app->COMlineEdit->setText(sim.port);
    click_during_a_pass(*app, app->ConnectButton);
    ASSERT_TRUE(app->is_connected) << out.text();
    EXPECT_TRUE(app->DisconnectButton->isEnabled());
    app->record_pass();
    EXPECT_EQ(sim.commands(), (QStringList{"<90,90,0>", "<90,90,0>"}));

    out.clear();
    click_during_a_pass(*app, app->DisconnectButton);
    EXPECT_FALSE(app->is_connected);
    EXPECT_FALSE(app->DisconnectButton->isEnabled());
    EXPECT_EQ(out.text(), "Disconnected from port : " + sim.port.toStdString() + "\n");
    EXPECT_EQ(app->COMConnectLabel->text(),
              "Disconnected from port : " + sim.port + ". Press Connect to connect again.");
    EXPECT_TRUE(status().startsWith("not connected: disconnected")) << status().toStdString();
    EXPECT_TRUE(sim.wait_for_log("<90,90,0>\n<90,90,0>\nclosed\n")) << sim.log().toStdString();
    // The pass whose pump disconnected sent nothing, and no later one does.
    app->record_pass();
    EXPECT_EQ(sim.commands().size(), 2);

    // A second click, were one to reach the button, ends nothing more.
    out.clear();
    app->disconnect_board();
    EXPECT_EQ(out.text(), "");

    // Connect's own texts, as ever.
    click_during_a_pass(*app, app->ConnectButton);
    ASSERT_TRUE(app->is_connected) << out.text();
    EXPECT_EQ(app->COMConnectLabel->text(),
              "..................... Connected to port : " + sim.port + " ......................");
    EXPECT_TRUE(app->DisconnectButton->isEnabled());
    EXPECT_FALSE(status().startsWith("not connected")) << status().toStdString();
    EXPECT_EQ(sim.commands().size(), 3);
}

TEST_F(Disconnect, ALostConnectionDisablesIt)
{
    BoardSim leaving({"--ready-delay", "50", "--hangup-after", "2"});
    app->COMlineEdit->setText(leaving.port);
    click_during_a_pass(*app, app->ConnectButton);
    ASSERT_TRUE(app->is_connected);
    for (int pass = 0; pass < 4 && app->is_connected; ++pass)
        app->record_pass();
    ASSERT_FALSE(app->is_connected);
    EXPECT_FALSE(app->DisconnectButton->isEnabled());
    app->record_pass();
    EXPECT_TRUE(status().startsWith("not connected: connection to " + leaving.port + " lost"))
        << status().toStdString();
}

// A click on Disconnect made while a handshake holds the window is
// delivered once it has ended, and belongs to no connection: it is turned
// away as a Connect click made then is.
TEST_F(Disconnect, AClickMadeDuringTheHandshakeEndsNothing)
{
    BoardSim slow({"--ready-delay", "400"});
    app->COMlineEdit->setText(slow.port);
    std::thread clicker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QMetaObject::invokeMethod(app->DisconnectButton, "click", Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    app->ConnectButton->click();
    clicker.join();
    ASSERT_GE(clock.elapsed(), 300) << "the handshake ended before the click was made; nothing was tested";
    EXPECT_TRUE(app->is_connected);
    QCoreApplication::processEvents();
    app->record_pass();
    EXPECT_TRUE(app->is_connected);
    EXPECT_EQ(slow.commands(), QStringList{"<90,90,0>"});
}

TEST_F(Disconnect, EndsACalibrationAndTheLineSaysDisconnected)
{
    click_during_a_pass(*app, app->ConnectButton);
    ASSERT_TRUE(app->is_connected);
    auto* calibrate = app->find_widget<QPushButton>("CalibrateButton");
    ASSERT_NE(calibrate, nullptr);
    calibrate->click();
    ASSERT_TRUE(app->calibrating()) << status().toStdString();
    click_during_a_pass(*app, app->DisconnectButton);
    EXPECT_FALSE(app->calibrating());
    EXPECT_EQ(calibrate->text(), "Calibrate");
    EXPECT_TRUE(status().startsWith("not connected: disconnected")) << status().toStdString();
}

TEST(DisconnectOptional, AFormWithoutTheButtonStartsAndConnects)
{
    WorkDir work;
    const QString form = work.path("tracking.ui");
    QString text = QString::fromUtf8(file_bytes_at(form));
    const int at = text.indexOf("<widget class=\"QPushButton\" name=\"DisconnectButton\">");
    ASSERT_GE(at, 0);
    text.remove(at, text.indexOf("</widget>", at) + int(std::strlen("</widget>")) - at);
    ASSERT_NO_FATAL_FAILURE(write_file_at(form, text.toUtf8().toStdString()));

    CoutCapture out;
    BoardSim sim{{"--ready-delay", "50"}};
    Rig rig;
    rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
    App app(rig.environment());
    EXPECT_EQ(app.DisconnectButton, nullptr);
    app.COMlineEdit->setText(sim.port);
    click_during_a_pass(app, app.ConnectButton);
    EXPECT_TRUE(app.is_connected) << out.text();
    app.record_pass();
    EXPECT_EQ(sim.commands().size(), 2);
}

// --- Twenty cycles -----------------------------------------------------------

// This process's heap in use (what the main arena has handed out), in KiB.
long heap_in_use_kib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}
// A board the cycles connect to: what it received in each session, after
// it has seen `closes` closes of its port.
class CycleBoard {
public:
    virtual ~CycleBoard() = default;
    virtual QString port() const = 0;
    // Waits until the board has noticed the port closed `closes` times, as
    // a person's pause between Disconnect and Connect lets it: a stand-in
    // that looks again only after a reopen takes the two sessions for one.
    virtual bool wait_for_closes(int closes) const = 0;
    virtual std::vector<QStringList> sessions() const = 0;
    // The frames the board sent in each session, when it tells them.
    virtual std::vector<int> frames_sent() const { return {}; }
};

class SimulatedBoard : public CycleBoard {
public:
    SimulatedBoard() : sim_({"--ready-delay", "50", "--rate", "0"}) {}
    QString port() const override { return sim_.port; }
    bool wait_for_closes(int closes) const override
    {
        return wait_until([&] { return sim_.log_lines().count("closed") >= closes; }, 5000);
    }
    std::vector<QStringList> sessions() const override
    {
        std::vector<QStringList> out(1);
        for (const QString& line : sim_.log_lines()) {
            if (line == "closed")
                out.emplace_back();
            else
                out.back() << line;
        }
        out.pop_back();  // the one still open, if any
        return out;
    }

private:
    BoardSim sim_;
};

// The real firmware on the emulated board; its trace names what it received
// and sent between each open and close of its port.
class EmulatedBoard : public CycleBoard {
public:
    EmulatedBoard() : emu_(ZARVO_BOARD_EMU_BIN, {"--trace-serial", ZARVO_FIRMWARE_ELF}) {}
    QString port() const override { return QString::fromStdString(emu_.port()); }
    bool wait_for_closes(int closes) const override
    {
        return emu_.wait_for(
            [closes](const std::vector<std::string>& lines) {
                int seen = 0;
                for (const std::string& line : lines)
                    seen += line.rfind("close ", 0) == 0;
                return seen >= closes;
            },
            5000);
    }
    std::vector<QStringList> sessions() const override { return traced("rx ", true); }
    std::vector<int> frames_sent() const override
    {
        std::vector<int> counts;
        for (const QStringList& sent : traced("tx ", false))
            counts.push_back(sent.size());
        return counts;
    }

private:
    // The frames of one direction in each session that has ended, as
    // "<text>" or as the text alone.
    std::vector<QStringList> traced(const std::string& kind, bool marked) const
    {
        std::vector<QStringList> out;
        QStringList session;
        for (const std::string& line : emu_.lines()) {
            std::istringstream in(line);
            std::string event, time, rest;
            in >> event >> time;
            std::getline(in >> std::ws, rest);
            if (event == "open")
                session.clear();
            else if (event == "close")
                out.push_back(session);
            else if (event + " " == kind)
                session << (marked ? "<" + QString::fromStdString(rest) + ">" : QString::fromStdString(rest));
        }
        return out;
    }

    StandIn emu_;
};

struct CycleCase {
    const char* name;
    bool emulated;
    int boards;  // the cycles go to each in turn
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class Reconnect : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Reconnect, TwentyCyclesConnectEveryTimeWithNoCommandLostOrDoubledAndMemoryFlat)
{
    const CycleCase& c = GetParam();
    if (c.emulated && !ZARVO_HAVE_BOARD_EMU)
        GTEST_SKIP() << "zarvo-board-emu or the firmware was not built (no simavr or avr-gcc at configure time)";
    constexpr int kCycles = 20;
    constexpr int kPasses = 6;  // each cycle's passes while connected

    // Kept nowhere, so that the console grows no string.
    QuietConsole quiet;
    WorkDir work;
    std::vector<std::unique_ptr<CycleBoard>> boards;
    for (int i = 0; i < c.boards; ++i) {
        if (c.emulated)
            boards.push_back(std::make_unique<EmulatedBoard>());
        else
            boards.push_back(std::make_unique<SimulatedBoard>());
        ASSERT_FALSE(boards.back()->port().isEmpty()) << "board " << i << " did not start";
    }
    Rig rig;
    rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
    App app(rig.environment());
    // Manual aiming with the targets set here: every command differs from
    // the one before, so a lost or doubled one shows.
    app.Manual_checkbox->setChecked(true);

    // Each cycle's commands, made beforehand so that the loop allocates
    // nothing of its own: the targets the last cycle left (90/90 at first),
    // which Connect's pass sends, then one new pair a pass.
    struct Targets {
        int pan, tilt;
    };
    std::vector<std::vector<Targets>> targets(kCycles);
    Targets last{90, 90};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        targets[cycle].push_back(last);
        for (int pass = 0; pass < kPasses; ++pass) {
            const int n = cycle * kPasses + pass;
            last = {30 + n % 120, 150 - n % 110};
            targets[cycle].push_back(last);
        }
    }
    const auto command = [](const Targets& t) { return QString("<%1,%2,3>").arg(t.pan).arg(t.tilt); };

    std::vector<int> closes(boards.size(), 0);
    long heap_at_start = 0, resident_at_start = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::size_t b = static_cast<std::size_t>(cycle) % boards.size();
        CycleBoard& board = *boards[b];
        ASSERT_TRUE(board.wait_for_closes(closes[b])) << "cycle " << cycle << ": the board did not see its port closed";
        app.COMlineEdit->setText(board.port());
        click_during_a_pass(app, app.ConnectButton);
        ASSERT_TRUE(app.is_connected) << "cycle " << cycle << ": Connect failed";
        ASSERT_TRUE(app.DisconnectButton->isEnabled());
        for (int pass = 1; pass <= kPasses; ++pass) {
            const Targets& t = targets[cycle][pass];
            app.target_pan = t.pan;
            app.target_tilt = t.tilt;
            app.record_pass();
            ASSERT_TRUE(app.is_connected) << "cycle " << cycle << ", pass " << pass;
            if (!c.emulated) {
                // The simulator jumps to each command: its reply is this
                // pass's, not one of an earlier pass or session.
                EXPECT_EQ(app.current_pan.toInt(), t.pan) << "cycle " << cycle;
                EXPECT_EQ(app.current_tilt.toInt(), t.tilt) << "cycle " << cycle;
            }
        }
        click_during_a_pass(app, app.DisconnectButton);
        ASSERT_FALSE(app.is_connected) << "cycle " << cycle << ": Disconnect left the connection up";
        ASSERT_FALSE(app.DisconnectButton->isEnabled());
        ++closes[b];
        if (cycle == 1) {
            // The first cycles have made what every later one uses again.
            heap_at_start = heap_in_use_kib();
            resident_at_start = resident_kib();
        }
    }
    const long heap_growth = heap_in_use_kib() - heap_at_start;
    const long resident_growth = resident_kib() - resident_at_start;
    RecordProperty("heap_growth_kib", std::to_string(heap_growth));
    RecordProperty("resident_growth_kib", std::to_string(resident_growth));

    for (std::size_t b = 0; b < boards.size(); ++b) {
        ASSERT_TRUE(boards[b]->wait_for_closes(closes[b])) << "board " << b;
        std::vector<QStringList> sent;
        for (int cycle = static_cast<int>(b); cycle < kCycles; cycle += c.boards) {
            sent.emplace_back();
            for (const Targets& t : targets[cycle])
                sent.back() << command(t);
        }
        const std::vector<QStringList> received = boards[b]->sessions();
        ASSERT_EQ(received.size(), sent.size()) << "board " << b << " saw another number of sessions";
        for (std::size_t s = 0; s < received.size(); ++s)
            EXPECT_EQ(received[s], sent[s]) << "board " << b << ", session " << s;
        // The firmware's ready frame, then one reply a command: the window
        // read them all, and none of one session was left for the next.
        const std::vector<int> frames = boards[b]->frames_sent();
        for (std::size_t s = 0; s < frames.size() && s < sent.size(); ++s)
            EXPECT_EQ(frames[s], sent[s].size() + 1) << "board " << b << ", session " << s;
    }
    // A port left behind by each connect is about 33 KiB of heap a cycle.
    // What does grow a little is the test's own: the stand-ins' lines, and
    // the containers that keep their largest size (up to 41 KiB measured).
    EXPECT_LT(heap_growth, 160) << "KiB of heap more after " << kCycles - 2 << " cycles";
    EXPECT_LT(resident_growth, 2048) << "KiB resident more after " << kCycles - 2 << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Simulated, Reconnect,
                         ::testing::Values(CycleCase{"SamePort", false, 1}, CycleCase{"TwoPortsInTurn", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Emulated, Reconnect, ::testing::Values(CycleCase{"SamePort", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
