// SPDX-License-Identifier: GPL-3.0-or-later
// How much memory a process holds, for the tests that watch it stay flat.
#pragma once

#include <sys/types.h>

namespace zarvo_test {

// The resident set of process `pid` (0: this one) in KiB, from /proc; -1
// once it has gone, or where there is no /proc.
long resident_kib(pid_t pid = 0);

}  // namespace zarvo_test
