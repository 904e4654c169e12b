// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port's lock file. A host that opens a serial device takes a
// lock file named after it in the system's lock folder, and removes it
// just after it closes the device. A pseudo-terminal's number is free again
// once both of its ends are closed, so a stand-in board that makes a new one
// can get the number of one a host has just closed, while that host's lock
// file is still there; a host opening the new one then finds it locked.
#pragma once

#include <string>

namespace tools {

// The lock file names a host would use for `device` ("/dev/pts/3": LCK..pts_3
// in /var/lock, /run/lock and the temporary folder).
std::string port_lock_name(const std::string& device);

// Waits until no lock file for `device` is left, for at most `ms`
// milliseconds; false if one was still there. A lock file of a process that
// has ended is removed.
bool wait_until_port_unlocked(const std::string& device, int ms = 2000);

}  // namespace tools
