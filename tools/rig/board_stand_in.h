// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the servo board, run as a child process on a
// pseudo-terminal, whose servo angles the rig's camera follows.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "tools/common/child_lines.h"
#include "tools/rig/rig.h"

namespace rig {

enum class BoardKind {
    Simulator,  // zarvo-board-sim --report-angles: the angles it holds
    Emulator,   // zarvo-board-emu: the real firmware; its servo pulse widths
};

// The servo angle a pulse width stands for, through the firmware's mapping
// of 0..180 degrees onto its configured pulse widths.
double pan_angle_of_pulse(double microseconds);
double tilt_angle_of_pulse(double microseconds);

class BoardStandIn {
public:
    // Starts `program` (the simulator gets --report-angles added) with
    // `arguments`, and waits up to 10 s for the device it prints first.
    // Throws std::runtime_error when it does not start or names no device.
    BoardStandIn(BoardKind kind, const std::string& program, const std::vector<std::string>& arguments = {});
    ~BoardStandIn() = default;
    BoardStandIn(const BoardStandIn&) = delete;
    BoardStandIn& operator=(const BoardStandIn&) = delete;

    BoardKind kind() const { return kind_; }
    // The device to type into the port field.
    const std::string& port() const { return port_; }

    // The angles the servos hold, with everything the board has reported
    // up to now taken in. The simulator reports before it replies, so after
    // a reply has arrived this already holds the angles it carries.
    Direction servo_angles();
    // Whether the process still runs, and which it is.
    bool running() const { return process_.running(); }
    pid_t pid() const { return process_.pid(); }

private:
    void line(const std::string& text);

    BoardKind kind_;
    std::string port_;
    std::mutex mutex_;  // guards angles_, which the reader's thread sets
    Direction angles_;
    // Last, so that its reader, which hands it the lines, stops first.
    tools::ChildLines process_;
};

}  // namespace rig
