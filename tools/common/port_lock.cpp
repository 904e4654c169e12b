// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/common/port_lock.h"

#include <sys/stat.h>

#include <chrono>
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
            struct stat st {};
            if (::stat((folder + name).c_str(), &st) == 0)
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
