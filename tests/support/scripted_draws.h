// SPDX-License-Identifier: GPL-3.0-or-later
// The uniform draws a test scripts for the code under test's random source.
#pragma once

#include <deque>

namespace zarvo_test {

// The next draw: the front of `draws`, or 0.5 once they have run out; every
// draw is counted in `taken`.
inline double next_scripted_draw(std::deque<double>& draws, int& taken)
{
    ++taken;
    if (draws.empty())
        return 0.5;
    const double u = draws.front();
    draws.pop_front();
    return u;
}

}  // namespace zarvo_test
