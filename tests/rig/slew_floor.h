// SPDX-License-Identifier: GPL-3.0-or-later
// The fewest frames any aiming can take to bring the camera onto a face when
// the mount itself slews at a fixed rate: the bound the Smooth profile's
// closed-loop tests hold it to, computed from the rig's geometry.
#pragma once

#include <algorithm>
#include <cmath>

#include "tools/rig/rig.h"

namespace rig_test {

// The frames a mount at `from`, slewing `rate` degrees a command on each
// axis, needs until it points within `radius` degrees of `face`, counting
// the frame that first sees it there (1: the first frame already does).
inline int slew_floor(rig::Direction from, rig::Direction face, double rate, double radius)
{
    const double pan = std::abs(face.pan - from.pan), tilt = std::abs(face.tilt - from.tilt);
    for (int n = 1;; ++n) {
        const double moved = rate * (n - 1);
        if (std::hypot(std::max(0.0, pan - moved), std::max(0.0, tilt - moved)) < radius)
            return n;
    }
}

}  // namespace rig_test
