// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/repeat_limiter.h"

#include <utility>

RepeatLimiter::RepeatLimiter(Clock clock, std::chrono::steady_clock::duration interval)
    : clock_(std::move(clock)), interval_(interval)
{}

std::optional<std::string> RepeatLimiter::offer(const std::string& line)
{
    const auto now = clock_();
    const auto found = kinds_.find(line);
    if (found == kinds_.end()) {
        // The first of a kind is shown at once and starts its interval.
        kinds_.emplace(line, Kind{now, 0});
        return line;
    }
    Kind& kind = found->second;
    // Still within the interval of the last one shown: held is counted per kind and in held_,
    // which lets take_held return at once when nothing is held.
    if (now - kind.shown < interval_) {
        ++kind.held;
        ++held_;
        return std::nullopt;
    }
    // The interval is up: this one is shown, carrying the count held before it; after three held,
    // the fourth reads "(and 3 more …)".
    const long more = kind.held;
    held_ -= kind.held;
    kind = Kind{now, 0};
    return with_count(line, more);
}

std::vector<std::string> RepeatLimiter::take_held(bool all)
{
    std::vector<std::string> lines;
    if (held_ == 0)
        return lines;
    const auto now = clock_();
    for (auto& [line, kind] : kinds_) {
        // Kinds with nothing held are skipped, and without `all` so are those still inside their
        // interval.
        if (kind.held == 0 || (!all && now - kind.shown < interval_))
            continue;
        // The last one held back is shown now, late, with the count of the others.
        lines.push_back(with_count(line, kind.held - 1));
        // Keeps held_ equal to the sum of held over all kinds.
        held_ -= kind.held;
        kind = Kind{now, 0};
    }
    return lines;
}

std::string RepeatLimiter::with_count(const std::string& line, long more)
{
    if (more == 0)
        return line;
    return line + " (and " + std::to_string(more) + " more since the last one shown)";
}
