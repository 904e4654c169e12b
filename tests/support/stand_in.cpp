// A stand-in board as a child process, and the lines it prints.
#include "stand_in.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tools/rig/child_process.h"

namespace zarvo_test {

StandIn::StandIn(const std::string& program, const std::vector<std::string>& arguments, int first_line_ms)
{
    // The stand-in goes when the test goes, however that ends.
    const rig::Child child = rig::start_child(program, arguments);
    if (child.failure != rig::Child::Failure::None)
        return;
    pid_ = child.pid;
    reader_ = std::thread([this, fd = child.output] { read_lines(fd); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(first_line_ms), [this] { return !port_.empty() || ended_; });
}

StandIn::~StandIn()
{
    rig::stop_child(pid_);
    // Whatever else may hold the pipe open, the reader stops now.
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
}

void StandIn::read_lines(int fd)
{
    std::string pending;
    char buffer[4096];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (port_.empty())
                port_ = pending.substr(0, end);
            else
                lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::string StandIn::port() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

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

bool StandIn::running() const
{
    // The process is reaped only when this goes.
    return rig::child_running(pid_);
}

}  // namespace zarvo_test
