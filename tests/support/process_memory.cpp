// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zarvo_test {

long resident_kib(pid_t pid)
{
    // A pid of 0 reads this process's own status file.
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace zarvo_test
