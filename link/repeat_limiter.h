// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a console line that can come once per exchange (thousands of times a
// second from a flooding board) from flooding the console in turn.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// For each line of a small fixed set (the link's own lines, compared whole):
// the first is shown at once; after it, at most one a second, carrying the
// count of those held back since the one shown before it:
//   reply dropped : byte of 128 or more in frame (and 10987 more since the last one shown)
class RepeatLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RepeatLimiter(Clock clock = &std::chrono::steady_clock::now,
                           std::chrono::steady_clock::duration interval = std::chrono::seconds(1));

    // One more of `line`: the text to print now, or nothing while it is held back.
    std::optional<std::string> offer(const std::string& line);

    // The lines held back, one text per line (the line with the count of the
    // others), for those whose second is up, or with `all` for every one:
    // what has stopped coming is still told, once something asks.
    std::vector<std::string> take_held(bool all = false);

    bool holds_any() const { return held_ > 0; }

    // "line (and N more since the last one shown)", or the line alone for 0.
    static std::string with_count(const std::string& line, long more);

private:
    struct Kind {
        std::chrono::steady_clock::time_point shown;  // when one was last shown
        long held = 0;                                // held back since
    };

    Clock clock_;
    std::chrono::steady_clock::duration interval_;
    std::map<std::string, Kind> kinds_;
    long held_ = 0;  // over all kinds
};
