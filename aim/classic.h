// SPDX-License-Identifier: GPL-3.0-or-later
// The Classic aiming law: a proportional step towards the face on every
// frame, clamped to the limits; after a loss, holding still, then roaming
// between random points; the random jump; and the pointer's picture area
// mapped onto the limits in manual mode. Plain C++: no Qt, no OpenCV.
#pragma once

#include "aim/aim_state.h"

namespace aim {

// --- Automatic aiming, once a frame -----------------------------------------

// A frame with a face at (distance_X, distance_Y) aiming units from the
// picture's centre (+ is right and below), within the lock radius when
// `locked`: the hold counter is refilled and the targets step towards it.
void face_seen(AimState& s, double distance_X, double distance_Y, bool locked);

// A frame without a face: the targets hold still while the hold counter
// runs down from max_empty_frame, then roam() moves them.
void face_missed(AimState& s, const RandomSource& random);

// Moves the targets by a face's offset times the sensitivity, pan first,
// and clamps each to its axis: a strict greater-than test against the field
// holding the value typed as Max, and only when that did not apply a strict
// less-than test against the one holding the typed Min.
void calculate_camera_move(AimState& s, double distance_X, double distance_Y);

// One roaming call. With the pause budget below 0 it is refilled and a new
// destination drawn between each axis's limits (truncated toward zero, pan
// first), and nothing moves; otherwise each axis whose truncated target is
// not at its destination takes a whole step towards it, and each that is
// there spends one of the budget. Roaming never clamps.
void roam(AimState& s, const RandomSource& random);

// --- Manual aiming ----------------------------------------------------------

// Both targets to a random point between the limits, tilt drawn first.
void random_servos_position(AimState& s, const RandomSource& random);

// The picture area that the pointer maps onto the limits, in the window's
// coordinates, bounds excluded: kPointerLeft < x < kPointerRight and
// kPointerTop < y < kPointerBottom.
inline constexpr int kPointerLeft = 70;
inline constexpr int kPointerRight = 910;
inline constexpr int kPointerTop = 35;
inline constexpr int kPointerBottom = 470;

// A linear map of `value` from [old_min, old_max] onto [new_min, new_max],
// clamped (the image operations' opr::remap).
using RangeMap = double (*)(double value, double new_min, double new_max, double old_min, double old_max);

// A pointer at (x, y) inside the picture area sets both targets, tilt
// first: each axis's area edges map onto its typed Min and Max, in the
// other direction on an inverted axis. Outside the area nothing changes.
void point_at(AimState& s, int x, int y, RangeMap remap);

}  // namespace aim
