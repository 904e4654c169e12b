// SPDX-License-Identifier: GPL-3.0-or-later
// Where the camera mount is sent, and what the aiming law keeps between
// frames: one plain struct, held by the window and handed to the law.
#pragma once

#include <functional>

namespace aim {

// Uniform pseudo-random reals in [0, 1), handed in by whoever holds the
// state (the window: a seeded generator; tests: scripted draws).
using RandomSource = std::function<double()>;

// Angles in degrees. The limits of an axis follow its inversion: for an
// inverted axis min_ holds the value typed as Max and max_ the value typed as
// Min. The limits, inversions and sensitivities are settings: whoever holds
// the state gives them their values (the window, from its settings) before
// any aiming. Everything else starts as a tracker starts.
struct AimState {
    int min_tilt = 0;
    int max_tilt = 0;
    double target_tilt = 90;
    int min_pan = 0;
    int max_pan = 0;
    double target_pan = 90;
    // Roaming: the destination (until the first draw, straight ahead), the
    // pause budget at a destination and what is left of it.
    int roam_target_pan = 90;
    int roam_target_tilt = 90;
    int roam_pause = 40;
    int roam_pause_count = roam_pause;
    bool InvertPan = false;
    bool InvertTilt = false;
    // The last frame looked at: a face in it, and that face within the lock
    // radius (pixels).
    bool face_detected = false;
    bool target_locked = false;
    int max_target_distance = 40;
    // Frames held still after a face is lost, and how many are left.
    int max_empty_frame = 50;
    int empty_frame_number = max_empty_frame;
    double TiltSensivity = 0;
    double PanSensivity = 0;
};

}  // namespace aim
