// SPDX-License-Identifier: GPL-3.0-or-later
// The limiter of the link's repeated console lines, on a clock of the test's
// own.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/repeat_limiter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kA = "reply dropped : byte of 128 or more in frame";
const std::string kB = "reply dropped : frame longer than 4096 bytes";

// more() builds the form in which a held line comes out: the line, then how many repeats were held
// since it was last shown. At 1000 ms in the first script, more(kA, 3) is the offer at 1000 ms
// standing in for the three held at 1, 500 and 999 ms.
std::string more(const std::string& line, long n)
{
    return line + " (and " + std::to_string(n) + " more since the last one shown)";
}

// One step of a script: at `at_ms`, offer `line`, or with an empty line ask
// for what is held (`all` for everything); `printed` is what comes out.
struct Step {
    // Milliseconds from the clock's zero point. A script's steps run in order, and each step sets
    // the clock before it acts.
    int at_ms;
    std::string line;
    std::vector<std::string> printed;
    // Passed to take_held only when the line is empty. Without it, only lines whose second is up
    // come out; with it, everything still held comes out.
    bool all = false;
};

struct Script {
    const char* what;
    std::vector<Step> steps;
};

TEST(RepeatLimiter, ShowsTheFirstAtOnceThenOneASecondWithTheCount)
{
    const Script scripts[] = {
        {"the first at once, the rest of its second held, the next second's with the count",
         {{0, kA, {kA}}, {1, kA, {}}, {500, kA, {}}, {999, kA, {}}, {1000, kA, {more(kA, 3)}}, {1200, kA, {}}}},
        {"a line that comes once a second or less is never held", {{0, kA, {kA}}, {1000, kA, {kA}}, {5000, kA, {kA}}}},
        {"each line has a second of its own",
         {{0, kA, {kA}},
          {10, kB, {kB}},
          {20, kA, {}},
          {30, kB, {}},
          {40, kB, {}},
          {1005, kA, {more(kA, 1)}},
          {1009, kB, {}},
          {1010, kB, {more(kB, 3)}}}},
        {"held lines are told once their second is up, without another coming",
         {{0, kA, {kA}},
          {100, kA, {}},
          {200, kA, {}},
          {300, kA, {}},
          {999, "", {}},
          {1000, "", {more(kA, 2)}},
          {1001, "", {}},
          {1500, kA, {}},
          {2000, "", {kA}}}},
        {"one held line is told alone", {{0, kA, {kA}}, {100, kA, {}}, {3000, "", {kA}}}},
        {"everything held, at once when asked",
         {{0, kA, {kA}},
          {1, kB, {kB}},
          {2, kA, {}},
          {3, kB, {}},
          {4, kB, {}},
          {5, "", {kA, more(kB, 1)}, true},
          {6, "", {}, true},
          {7, kA, {}}}},
        {"nothing held, nothing told", {{0, "", {}, true}, {0, kA, {kA}}, {5000, "", {}}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        Clock::time_point now{};
        // The limiter reads its time through this lambda, which captures `now` by reference.
        // Setting `now` at each step moves the limiter's clock without any real waiting.
        RepeatLimiter limiter([&now] { return now; });
        for (const Step& step : script.steps) {
            now = Clock::time_point{} + std::chrono::milliseconds(step.at_ms);
            std::vector<std::string> printed;
            // An empty line marks a step that asks for held lines, so an empty string is never
            // offered to the limiter.
            if (step.line.empty()) {
                printed = limiter.take_held(step.all);
            } else if (const auto line = limiter.offer(step.line)) {
                printed.push_back(*line);
            }
            EXPECT_EQ(printed, step.printed) << "at " << step.at_ms << " ms";
        }
    }
}

// Eleven thousand a second for a minute, as from a board sending random
// bytes: one line a second, and the counts add up to every one offered.
TEST(RepeatLimiter, AFloodGivesOneLineASecondAndLosesNoCount)
{
    Clock::time_point now{};
    RepeatLimiter limiter([&now] { return now; });
    const long offered = 11000L * 60;
    std::vector<std::string> lines;
    for (long i = 0; i < offered; ++i) {
        // Multiplying before dividing puts offer i = 11000 at exactly 1,000,000 µs. The offers
        // come about 91 µs apart, and eleven thousand fall in each second.
        now = Clock::time_point{} + std::chrono::microseconds(i * 1000000L / 11000);
        if (const auto line = limiter.offer(kA))
            lines.push_back(*line);
        // Held lines are collected after every offer, so lines whose second has ended come out
        // while the flood goes on.
        for (const std::string& held : limiter.take_held())
            lines.push_back(held);
    }
    // Asking for everything at the end drains what is still held, so no offer is left uncounted.
    for (const std::string& held : limiter.take_held(true))
        lines.push_back(held);
    // Sixty seconds give one line a second, plus possibly one more drained at the end: 60 or 61.
    EXPECT_LE(lines.size(), 61u);
    EXPECT_GE(lines.size(), 60u);
    long told = 0;
    const std::regex counted(" \\(and ([0-9]+) more since the last one shown\\)$");
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind(kA, 0), 0u) << line;
        std::smatch m;
        // Each line counts once for itself, plus the number in its suffix if it has one. The sum
        // must equal every offer.
        told += 1 + (std::regex_search(line, m, counted) ? std::stol(m[1]) : 0);
    }
    EXPECT_EQ(told, offered);
    EXPECT_FALSE(limiter.holds_any());
}

}  // namespace
