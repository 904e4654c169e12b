// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "tools/common/port_lock.h"

namespace zarvo_test {

PtyPeer::PtyPeer(std::vector<Step> script)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return;
    const char* name = ptsname(master_);
    if (!name)
        return;
    // Raw, as a board's line is: no echo, no line editing, every byte kept.
    // Closing the slave again leaves the master hung up until the host opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0)
        return;
    termios t{};
    const bool raw = tcgetattr(slave, &t) == 0 && (cfmakeraw(&t), tcsetattr(slave, TCSANOW, &t) == 0);
    ::close(slave);
    if (!raw)
        return;
    tools::wait_until_port_unlocked(name);
    port = QString::fromLocal8Bit(name);
    thread_ = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

PtyPeer::~PtyPeer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
}

// Sleeps `ms` unless stopped first; false when stopped.
bool PtyPeer::pause(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        poll(nullptr, 0, static_cast<int>(left < 10 ? left : 10));
    }
    return false;
}

void PtyPeer::run(std::vector<Step> script)
{
    // The master reports a hang-up for as long as no one has the slave open.
    for (;;) {
        if (stop_)
            return;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
            break;
        poll(nullptr, 0, 5);
    }
    for (const Step& step : script) {
        if (!pause(step.pause_ms))
            return;
        std::size_t written = 0;
        while (written < step.bytes.size()) {
            const ssize_t n = ::write(master_, step.bytes.data() + written, step.bytes.size() - written);
            if (n < 0 && errno != EINTR)
                return;  // the host has gone
            if (n > 0)
                written += static_cast<std::size_t>(n);
        }
    }
    done_ = true;
}

}  // namespace zarvo_test
