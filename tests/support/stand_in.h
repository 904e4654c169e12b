// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the servo board (zarvo-board-sim, zarvo-board-emu) as a
// child process: its first line of output names the device of its
// pseudo-terminal, and every later line is kept for the test to read.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/common/child_lines.h"

namespace zarvo_test {

class StandIn {
public:
    // Starts `program` with `arguments` and waits up to `first_line_ms` for
    // the device it names first. Standard error stays the test's.
    StandIn(const std::string& program, const std::vector<std::string>& arguments, int first_line_ms = 10000);
    // Stops it: SIGTERM, then SIGKILL if it has not ended within 3 s.
    ~StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // The device; empty when the program did not start or named none in time.
    std::string port() const;
    // The lines printed after the first one, so far.
    std::vector<std::string> lines() const;
    // Waits until `done` holds for the lines so far (it is called again for
    // every new line, with them locked); false on time-out.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, int ms) const;
    // Whether the process still runs, and which it is.
    bool running() const { return process_.running(); }
    pid_t pid() const { return process_.pid(); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    // Last, so that its reader, which hands it the lines, stops first.
    tools::ChildLines process_;
};

}  // namespace zarvo_test
