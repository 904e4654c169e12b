// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/common/port_lock.h"

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace tools {

std::string port_lock_name(const std::string& device)
{
    const std::string prefix = "/dev/";
    std::string name = device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

bool wait_until_port_unlocked(const std::string& device, int ms)
{
    const std::string name = port_lock_name(device);
    const auto locked = [&name] {
        for (const char* folder : {"/var/lock/", "/run/lock/", "/tmp/"}) {
            const std::string path = folder + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                continue;
            // One whose process has ended (killed while it held the port) is
            // stale: removed, as the host that finds it would; a host of
            // another user may not remove it from the shared folder.
            long pid = 0;
            std::ifstream(path) >> pid;
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH && ::unlink(path.c_str()) == 0)
                continue;
            return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (locked()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tools
