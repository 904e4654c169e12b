// SPDX-License-Identifier: GPL-3.0-or-later
// A peer on a pseudo-terminal of the test's own, for byte timings that the
// board simulator has no option for: once the host has opened the device,
// it writes each step's bytes after that step's pause.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QString>

namespace zarvo_test {

class PtyPeer {
public:
    struct Step {
        int pause_ms;       // after the host's open, or after the step before
        std::string bytes;  // written as they are
    };

    explicit PtyPeer(std::vector<Step> script);
    // Stops the script where it is and closes the pseudo-terminal.
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Whether every step has been written.
    bool done() const { return done_; }

    QString port;  // the device to connect to; empty if none could be made

private:
    void run(std::vector<Step> script);
    bool pause(int ms);

    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace zarvo_test
