// SPDX-License-Identifier: GPL-3.0-or-later
// A helper program as a child process whose output is read a line at a
// time: the board stand-ins name their device on their first line and
// report on the later ones. The demo's stand-in and the tests' read them
// this way. POSIX only.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/child_process.h"

namespace tools {

class ChildLines {
public:
    // Called with each line after the first, without its line end, one at
    // a time: on the reader's thread, or in take_in().
    using LineHandler = std::function<void(const std::string& line)>;

    // Starts `program` with `arguments` (as start_child does) and a thread
    // that keeps its output drained, so that it never blocks on a full pipe.
    ChildLines(const std::string& program, const std::vector<std::string>& arguments, LineHandler on_line);
    // Stops the child and the reader (stop()).
    ~ChildLines();
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;

    // Why the child could not be started; None when it was.
    Child::Failure failure() const { return failure_; }
    // The first line that is not empty, waiting up to `ms` for it; empty
    // when none came in time or the child ended without one.
    std::string first_line(int ms) const;
    // Reads what the child has printed up to now and hands on every line
    // it completes before returning.
    void take_in();
    // Whether the child still runs (it is not reaped before stop()), and
    // which process it is.
    bool running() const;
    pid_t pid() const { return pid_; }
    // Asks the child to end (stop_child: SIGTERM, then SIGKILL after 3 s),
    // reaps it and stops reading.
    void stop();

private:
    void read_waiting();  // with mutex_ held
    void watch();

    LineHandler on_line_;
    Child::Failure failure_ = Child::Failure::None;
    pid_t pid_ = -1;
    int output_ = -1;  // the child's standard output, read without blocking
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string pending_;  // the start of a line not yet complete
    std::string first_;
    bool ended_ = false;  // the child closed its output
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace tools
