// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's servos: the board stand-ins as child processes, driven through
// the tracker's own link over their pseudo-terminals, and what they report.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "firmware/board_config.h"
#include "firmware/board_logic.h"
#include "tools/rig/board_stand_in.h"
#include "link/comm_ard.h"
#include "console.h"
#include "rig_support.h"

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The link as the window binds it, with the console kept out of the log.
class RigLink : public ::testing::Test {
protected:
    bool connected = false;
    QString pan, tilt;
    zarvo_test::CoutCapture console;
    ard_connect link{ArdParent{connected, pan, tilt, [] {}, [] {}}};
};

// The simulator prints the angles it moves to before the reply that carries
// them, so the camera, reading right after the reply, sees them: the rig's
// servos never lag the board, whatever the machine's load.
TEST_F(RigLink, SimulatorAnglesAreInBeforeTheirReply)
{
    rig::BoardStandIn board(rig::BoardKind::Simulator, ZARVO_BOARD_SIM_BIN,
                            {"--ready-delay", "50", "--start", "80,100", "--rate", "3"});
    EXPECT_EQ(board.kind(), rig::BoardKind::Simulator);
    ASSERT_TRUE(board.port().rfind("/dev/", 0) == 0) << board.port();
    // Before anyone opens the port the servos hold their start angles.
    for (int i = 0; i < 100 && board.servo_angles().pan != 80; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(board.servo_angles().pan, 80);
    EXPECT_EQ(board.servo_angles().tilt, 100);

    ASSERT_TRUE(link.connect(QString::fromStdString(board.port())));
    const int targets[][2] = {{90, 90}, {90, 90}, {120, 0}, {120, 0}, {0, 180}, {45, 45}};
    for (int round = 0; round < 5; ++round)
        for (const auto& t : targets) {
            link.runTest(QString("<%1,%2,0>").arg(t[0]).arg(t[1]));
            ASSERT_TRUE(connected);
            const rig::Direction held = board.servo_angles();
            ASSERT_EQ(held.pan, pan.toInt()) << "reply <" << pan.toStdString() << "," << tilt.toStdString() << ">";
            ASSERT_EQ(held.tilt, tilt.toInt());
        }

    // Opening the port again resets the board to its start angles, and the
    // reset is reported before the board says it is ready.
    link.close_port();
    connected = false;
    ASSERT_TRUE(link.connect(QString::fromStdString(board.port())));
    EXPECT_EQ(board.servo_angles().pan, 80);
    EXPECT_EQ(board.servo_angles().tilt, 100);
    EXPECT_TRUE(board.running());
}

// The emulated board's pulse widths map back onto the firmware's angles.
TEST(RigServos, PulseWidthsMapBackOntoTheFirmwaresAngles)
{
    for (int angle = 0; angle <= 180; ++angle) {
        const double pan_us = zarvo_board::pulseTicks(static_cast<uint8_t>(angle), zarvo_board::kPanMinPulseUs,
                                                      zarvo_board::kPanMaxPulseUs) /
                              double(zarvo_board::kTicksPerUs);
        const double tilt_us = zarvo_board::pulseTicks(static_cast<uint8_t>(angle), zarvo_board::kTiltMinPulseUs,
                                                       zarvo_board::kTiltMaxPulseUs) /
                               double(zarvo_board::kTicksPerUs);
        // Half a timer tick is the most the firmware rounds.
        EXPECT_NEAR(rig::pan_angle_of_pulse(pan_us), angle, 0.03) << angle;
        EXPECT_NEAR(rig::tilt_angle_of_pulse(tilt_us), angle, 0.03) << angle;
    }
}

#if ZARVO_HAVE_BOARD_EMU
// The real firmware slews: a commanded jump shows in the servo angles as a
// run of steps, not at once, and ends on the target.
TEST_F(RigLink, EmulatedServosSlewToTheCommandedAngles)
{
    rig::BoardStandIn board(rig::BoardKind::Emulator, ZARVO_BOARD_EMU_BIN, {ZARVO_FIRMWARE_ELF});
    EXPECT_EQ(board.kind(), rig::BoardKind::Emulator);
    ASSERT_TRUE(link.connect(QString::fromStdString(board.port())));
    // After the reset on open the firmware holds its start angle.
    const auto settle = Clock::now() + std::chrono::seconds(5);
    while (std::abs(board.servo_angles().pan - zarvo_board::kStartAngle) > 0.05 && Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NEAR(board.servo_angles().pan, zarvo_board::kStartAngle, 0.05);

    std::vector<double> seen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        link.runTest("<150,40,0>");
        ASSERT_TRUE(connected);
        const rig::Direction held = board.servo_angles();
        seen.push_back(held.pan);
        if (std::abs(held.pan - 150) < 0.05 && std::abs(held.tilt - 40) < 0.05)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_NEAR(seen.back(), 150, 0.05);
    EXPECT_NEAR(board.servo_angles().tilt, 40, 0.05);
    int between = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1] - 0.05) << "pan went back at sample " << i;
        if (seen[i] > 91 && seen[i] < 149)
            ++between;
    }
    EXPECT_GE(between, 3) << "a jump, not a slew";
}
#endif

TEST(RigStandIn, ProgramsThatDoNotServeAreReported)
{
    EXPECT_THROW(rig::BoardStandIn(rig::BoardKind::Simulator, "/nonexistent/zarvo-board-sim"), std::runtime_error);
    // Runs, but names no device.
    EXPECT_THROW(rig::BoardStandIn(rig::BoardKind::Emulator, "/bin/true"), std::runtime_error);
}

TEST(RigStandIn, StandInEndsWithItsOwner)
{
    pid_t pid = -1;
    {
        rig::BoardStandIn board(rig::BoardKind::Simulator, ZARVO_BOARD_SIM_BIN);
        pid = board.pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(exists(board.port()));
        ASSERT_TRUE(board.running());
        ASSERT_EQ(kill(pid, 0), 0);
    }
    // Stopped and reaped: no such process any more.
    EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace
