// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded first into a program under test (LD_PRELOAD), this makes every
// flock fail as it does on a file system that takes no locks (NFS mounted
// without them, for one): the program then saves with nothing to guard its
// folder against a second program.
#include <cerrno>

extern "C" int flock(int, int)
{
    errno = ENOLCK;
    return -1;
}
