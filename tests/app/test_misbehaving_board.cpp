// SPDX-License-Identifier: GPL-3.0-or-later
// Boards that send far more than they are asked for, against the window for
// a minute each (ZARVO_SOAK_SECONDS): the process's memory stays flat, every
// pass of the frame loop completes and processes the window's events, and the
// connection stays up.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>

#include "app_fixture.h"
#include "board_sim.h"
#include "process_memory.h"

using namespace zarvo_test;

namespace {

using Clock = std::chrono::steady_clock;

int soak_seconds()
{
    const char* text = std::getenv("ZARVO_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

struct SoakCase {
    const char* name;
    QStringList flags;
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class MisbehavingBoard : public ::testing::TestWithParam<SoakCase> {
protected:
    WorkDir work;
    Rig rig;
};

TEST_P(MisbehavingBoard, MemoryStaysFlatAndTheWindowKeepsAnswering)
{
    QuietConsole quiet;
    BoardSim sim(QStringList{"--ready-delay", "50"} + GetParam().flags);
    ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
    rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
    App app(rig.environment());
    app.COMlineEdit->setText(sim.port);
    app.ConnectButton->click();
    ASSERT_TRUE(app.is_connected);

    const int seconds = soak_seconds();
    const auto start = Clock::now();
    auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::vector<std::pair<double, long>> samples;  // (seconds, KiB)
    double next_sample = 0;
    double slowest_pass = 0;
    long passes = 0;
    long answered = 0;
    while (since_start() < seconds) {
        const long expected = answered + 1;
        QMetaObject::invokeMethod(
            &app, [&answered] { ++answered; }, Qt::QueuedConnection);
        const double pass_start = since_start();
        app.record_pass();
        slowest_pass = std::max(slowest_pass, since_start() - pass_start);
        ASSERT_EQ(answered, expected) << "pass " << passes << " did not process the window's events";
        ++passes;
        if (since_start() >= next_sample) {
            samples.emplace_back(since_start(), resident_kib());
            next_sample += 1;
            // Far beyond any bound: stop before the machine suffers.
            ASSERT_LT(samples.back().second - samples.front().second, 512 * 1024)
                << "memory grew by half a gigabyte in " << samples.back().first << " s";
        }
    }
    EXPECT_TRUE(app.is_connected) << "the board was dropped";
    EXPECT_LT(slowest_pass, 5.0) << "a pass froze the window";

    // The buffers fill in the first seconds; from then on nothing grows (the
    // unbounded link grew by megabytes a second here).
    long settled = 0;
    for (const auto& [t, kib] : samples)
        if (t <= seconds / 4.0)
            settled = std::max(settled, kib);
    for (const auto& [t, kib] : samples) {
        if (t > seconds / 4.0) {
            EXPECT_LE(kib, settled + 4 * 1024) << "after " << t << " s, " << passes << " passes";
        }
    }

    // And the window still answers its buttons.
    QMetaObject::invokeMethod(app.PauseButton, "click", Qt::QueuedConnection);
    app.record_pass();
    EXPECT_FALSE(app.rec);
}

INSTANTIATE_TEST_SUITE_P(
    Soak, MisbehavingBoard,
    ::testing::Values(
        // An echoing or chatty firmware on a noisy line: two frames and noise
        // for every command, so the host falls further behind with each one.
        SoakCase{"TwoFramesPerCommand", {"--frames-per-command", "2", "--noise", QString(8000, '~') + "\\r\\n"}},
        SoakCase{"EndlessValidFrames", {"--flood", "frames"}}, SoakCase{"EndlessRandomBytes", {"--flood", "random"}},
        SoakCase{"EndlessStartMarkers", {"--flood", "lt"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
