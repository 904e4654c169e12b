// SPDX-License-Identifier: GPL-3.0-or-later
// A helper program as a child process: started with its standard output on
// a pipe to this process and its standard input on /dev/null, ended with
// this process however that ends, and stopped and reaped on request. POSIX
// only; the board stand-ins of the demo and of the tests start this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tools {

struct Child {
    enum class Failure { None, Pipe, Fork };
    pid_t pid = -1;
    int output = -1;  // the read end of the pipe; the caller closes it
    Failure failure = Failure::None;
};

// Starts `program` with `arguments` (argv[1] on). A program that cannot be
// run starts all the same and ends at once with status 127, its output
// closed.
Child start_child(const std::string& program, const std::vector<std::string>& arguments);

// Whether the child still runs. It is not reaped here, so its pid stays
// its own until stop_child: it runs until it is a zombie.
bool child_running(pid_t pid);

// Asks the child to end (SIGTERM), kills it if it has not ended within 3 s,
// and reaps it.
void stop_child(pid_t pid);

}  // namespace tools
