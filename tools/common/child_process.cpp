// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace tools {

Child start_child(const std::string& program, const std::vector<std::string>& arguments)
{
    // argv[0] is the program path itself; argv points into words, which must outlive execv.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Child child;
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; the dup2 copy on standard output lacks it
    // and survives execv.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        child.failure = Child::Failure::Pipe;
        return child;
    }
    // Taken before fork: if the parent died before prctl took effect, the child already has
    // another parent and exits at once.
    const pid_t parent = getpid();
    child.pid = fork();
    if (child.pid == 0) {
        // The child goes when the program that started it goes, however
        // that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0)
            dup2(nothing, STDIN_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent's write end is closed, so reads see end of file once the child and its own copy
    // are gone.
    close(fds[1]);
    if (child.pid < 0) {
        close(fds[0]);
        child.failure = Child::Failure::Fork;
        return child;
    }
    child.output = fds[0];
    return child;
}

bool child_running(pid_t pid)
{
    if (pid <= 0)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped; si_pid stays 0 while it has not exited.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void stop_child(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Checks every 10 ms; past 3 s, SIGKILL and a blocking wait reap it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        poll(nullptr, 0, 10);
    }
}

}  // namespace tools
