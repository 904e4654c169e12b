// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/common/child_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace tools {

ChildLines::ChildLines(const std::string& program, const std::vector<std::string>& arguments, LineHandler on_line)
    : on_line_(std::move(on_line))
{
    const Child child = start_child(program, arguments);
    failure_ = child.failure;
    if (failure_ != Child::Failure::None)
        return;
    pid_ = child.pid;
    output_ = child.output;
    // The reader drains the pipe until read stops returning data, so the descriptor must not
    // block; otherwise read_waiting would hang while holding mutex_, and take_in, first_line and
    // stop would hang with it.
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { watch(); });
}

ChildLines::~ChildLines() { stop(); }

void ChildLines::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the reader sees it after its next pass and returns, letting the
        // join below finish.
        stopping_ = true;
    }
    stop_child(pid_);
    pid_ = -1;
    // Join before closing, since the reader still polls and reads output_ until it returns.
    if (reader_.joinable())
        reader_.join();
    if (output_ >= 0)
        close(output_);
    output_ = -1;
}

std::string ChildLines::first_line(int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !first_.empty() || ended_ || stopping_; });
    return first_;
}

void ChildLines::take_in()
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_waiting();
}

bool ChildLines::running() const { return child_running(pid_); }

void ChildLines::read_waiting()
{
    if (ended_ || stopping_ || output_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Only EINTR retries; EAGAIN (nothing more for now) or another error ends this pass and
        // keeps what was read, and only 0 marks the child's end.
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            ended_ = true;
        break;
    }
    size_t end;
    // With pending_ "dev\nang", "dev" becomes first_ if none is held yet, and "ang" waits for the
    // rest of its line.
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (first_.empty())
            first_ = line;
        else if (on_line_)
            on_line_(line);
    }
    changed_.notify_all();
}

void ChildLines::watch()
{
    for (;;) {
        pollfd p{output_, POLLIN, 0};
        // The 100 ms timeout bounds how late stopping_ is seen; poll's result is ignored and
        // read_waiting decides.
        poll(&p, 1, 100);
        std::lock_guard<std::mutex> lock(mutex_);
        read_waiting();
        if (stopping_ || ended_)
            return;
    }
}

}  // namespace tools
