// Tunables of the servo board. Adjust these to your servos and mount, then
// rebuild and flash (docs/firmware.md). Everything else follows from them.
#ifndef ZARVO_FIRMWARE_BOARD_CONFIG_H
#define ZARVO_FIRMWARE_BOARD_CONFIG_H

#include <stdint.h>

namespace zarvo_board {

// Pulse width at 0 and at 180 degrees, in microseconds, per servo. The width
// is mapped linearly in between, so 90 degrees is the midpoint. Many hobby
// servos accept 600..2400 us; some stall or buzz at the ends: narrow the
// range of that servo (for example 1000..2000) rather than the host's limits.
constexpr uint16_t kPanMinPulseUs = 600;
constexpr uint16_t kPanMaxPulseUs = 2400;
constexpr uint16_t kTiltMinPulseUs = 600;
constexpr uint16_t kTiltMaxPulseUs = 2400;

// Angle both servos hold from reset until the first command.
constexpr uint8_t kStartAngle = 90;

// Largest step of each servo per 20 ms servo period: 2 degrees per period is
// 100 degrees per second, so a jump across the whole range takes 1.8 s and the
// mount never jerks.
constexpr uint8_t kSlewDegreesPerPeriod = 2;

// The link watchdog: without a valid command for this many 20 ms periods
// (2 s) the servos hold where they are and the light shows its own pattern
// until commands come again.
constexpr uint16_t kLinkTimeoutPeriods = 100;

// Longest frame text (between '<' and '>') the board takes; a longer frame is
// answered with the held angles and changes nothing. 48 holds any command
// made of two 64-bit whole numbers and a mode, so even absurd targets from
// the host are clamped rather than ignored.
constexpr uint8_t kFrameCapacity = 48;

}  // namespace zarvo_board

#endif
