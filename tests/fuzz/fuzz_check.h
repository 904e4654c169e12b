// SPDX-License-Identifier: GPL-3.0-or-later
// What a fuzz target's checks do when one fails: abort, which the fuzzer
// reports as a crash with the input that caused it, and the corpus replay
// as a failed test.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace fuzz
