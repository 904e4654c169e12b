// The board stand-in as a child process, and the servo angles it reports.
#include "tools/rig/board_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "firmware/board_config.h"
#include "tools/rig/child_process.h"

namespace rig {

namespace {
double angle_of_pulse(double microseconds, double at_0, double at_180)
{
    return (microseconds - at_0) * 180.0 / (at_180 - at_0);
}

std::chrono::steady_clock::time_point after_ms(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int ms_until(std::chrono::steady_clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}
}  // namespace

double pan_angle_of_pulse(double microseconds)
{
    return angle_of_pulse(microseconds, zarvo_board::kPanMinPulseUs, zarvo_board::kPanMaxPulseUs);
}

double tilt_angle_of_pulse(double microseconds)
{
    return angle_of_pulse(microseconds, zarvo_board::kTiltMinPulseUs, zarvo_board::kTiltMaxPulseUs);
}

BoardStandIn::BoardStandIn(BoardKind kind, const std::string& program, const std::vector<std::string>& arguments)
    : kind_(kind)
{
    std::vector<std::string> words;
    if (kind == BoardKind::Simulator)
        words.emplace_back("--report-angles");
    words.insert(words.end(), arguments.begin(), arguments.end());
    const Child child = start_child(program, words);
    if (child.failure == Child::Failure::Pipe)
        throw std::runtime_error("cannot make a pipe for the board stand-in");
    if (child.failure == Child::Failure::Fork)
        throw std::runtime_error("cannot start the board stand-in " + program);
    pid_ = child.pid;
    output_ = child.output;
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);

    // The first line names the device.
    const auto deadline = after_ms(10000);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        take_in();
        if (!port_.empty() || ended_)
            break;
        const int wait = ms_until(deadline);
        if (wait == 0)
            break;
        lock.unlock();
        pollfd p{output_, POLLIN, 0};
        poll(&p, 1, wait);
        lock.lock();
    }
    lock.unlock();
    if (port_.empty()) {
        stop();
        throw std::runtime_error("the board stand-in " + program + " named no device");
    }
    watcher_ = std::thread([this] { watch(); });
}

BoardStandIn::~BoardStandIn() { stop(); }

void BoardStandIn::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_child(pid_);
    pid_ = -1;
    if (watcher_.joinable())
        watcher_.join();
    if (output_ >= 0)
        close(output_);
    output_ = -1;
}

Direction BoardStandIn::servo_angles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    take_in();
    return angles_;
}

bool BoardStandIn::running()
{
    // Asked without reaping it, so that stop() never signals a pid that is
    // no longer its own.
    return rig::child_running(pid_);
}

void BoardStandIn::take_in()
{
    if (ended_ || output_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            ended_ = true;
        break;
    }
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        line(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

void BoardStandIn::line(const std::string& text)
{
    if (port_.empty()) {
        port_ = text;
        return;
    }
    std::istringstream in(text);
    std::string kind;
    in >> kind;
    if (kind == "angles") {  // angles PAN TILT
        Direction d;
        if (in >> d.pan >> d.tilt)
            angles_ = d;
    } else if (kind == "pulse") {  // pulse TIME pan|tilt MICROSECONDS
        unsigned long long time = 0;
        std::string servo;
        double width = 0;
        // A width of 0 is a pin without pulses: the servo stays where it is.
        if (in >> time >> servo >> width && width > 0) {
            if (servo == "pan")
                angles_.pan = pan_angle_of_pulse(width);
            else if (servo == "tilt")
                angles_.tilt = tilt_angle_of_pulse(width);
        }
    }
}

void BoardStandIn::watch()
{
    for (;;) {
        pollfd p{output_, POLLIN, 0};
        poll(&p, 1, 100);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        take_in();
        if (ended_)
            return;
    }
}

}  // namespace rig
