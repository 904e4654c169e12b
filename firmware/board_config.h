// SPDX-License-Identifier: GPL-3.0-or-later
// The servo board: the chip and its pins, then the tunables. Adjust the
// tunables to your servos and mount, then rebuild and flash
// (docs/firmware.md); everything else follows from them. The emulated board
// (tools/board-emu) reads the clock and the pins from here too.
#ifndef ZARVO_FIRMWARE_BOARD_CONFIG_H
#define ZARVO_FIRMWARE_BOARD_CONFIG_H

#include <stdint.h>

namespace zarvo_board {

// An ATmega328P at 16 MHz: an Uno, a Nano or a clone. The firmware build
// hands the same clock to avr-gcc as F_CPU (firmware/CMakeLists.txt), and
// main.cpp checks that the two agree.
constexpr uint32_t kCpuHz = 16000000;

// Pins, as bit numbers in port B:
//
//   board pin   chip pin          use
//   9           PB1 (OC1A)        pan servo signal
//   10          PB2 (OC1B)        tilt servo signal
//   13          PB5               indicator light (the board's own LED "L")
//   0, 1        PD0/PD1 (RXD/TXD) serial link to the host, through USB
//
// Timer1 makes the servo pulses in hardware, and its two compare outputs
// OC1A and OC1B are wired to pins 9 and 10: the servos cannot move to other
// pins without another timer (main.cpp checks them against the chip's
// header). The light may move to another free pin of port B (board pin 8,
// 11 or 12).
constexpr uint8_t kPanPin = 1;   // PB1, board pin 9
constexpr uint8_t kTiltPin = 2;  // PB2, board pin 10
constexpr uint8_t kLedPin = 5;   // PB5, board pin 13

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

// A frame whose bytes stop coming for more than this many 20 ms periods
// (100 ms; a whole command takes about 1 ms on the line) is dropped without
// a reply, as a frame cut short by a '<' is: what comes after the pause is
// read as outside a frame. A host that stalls in the middle of a frame (a
// cable pulled and plugged back, a host that died mid-write) thus never has
// the start of one command joined to the end of another.
constexpr uint8_t kFrameStallPeriods = 5;

// Longest frame text (between '<' and '>') the board takes; a longer frame is
// answered with the held angles and changes nothing. 48 holds any command
// made of two 64-bit whole numbers and a mode, so even absurd targets from
// the host are clamped rather than ignored.
constexpr uint8_t kFrameCapacity = 48;

}  // namespace zarvo_board

#endif
