// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in board as a child process, and the lines it prints.
#include "stand_in.h"

#include <chrono>

#include "tools/common/port_lock.h"

namespace zarvo_test {

StandIn::StandIn(const std::string& program, const std::vector<std::string>& arguments, int first_line_ms)
    : process_(program, arguments, [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
          changed_.notify_all();
      })
{
    // The stand-in goes when the test goes, however that ends (start_child).
    const std::string device = process_.first_line(first_line_ms);
    if (!device.empty())
        tools::wait_until_port_unlocked(device);
}

std::string StandIn::port() const { return process_.first_line(0); }

std::vector<std::string> StandIn::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool StandIn::wait_for(const std::function<bool(const std::vector<std::string>&)>& done, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(lines_); });
}

}  // namespace zarvo_test
