// SPDX-License-Identifier: GPL-3.0-or-later
// The servo board's behaviour, free of hardware: frames in, replies out, one
// call per 20 ms servo period. main.cpp wires it to the UART, Timer1 and the
// light; the host build compiles the same code for its unit tests.
#ifndef ZARVO_FIRMWARE_BOARD_LOGIC_H
#define ZARVO_FIRMWARE_BOARD_LOGIC_H

#include <stdint.h>

#include "firmware/board_config.h"
#include "protocol/frame_reader.h"

namespace zarvo_board {

constexpr uint8_t kMinAngle = 0;
constexpr uint8_t kMaxAngle = 180;

// Timer1 runs from the 16 MHz clock through the prescaler of 8: 2 ticks per
// microsecond, 40000 ticks per 20 ms servo period (50 Hz).
constexpr uint16_t kTicksPerUs = 2;
static_assert(uint32_t(kTicksPerUs) * 8 * 1000000 == kCpuHz, "Timer1 ticks at the clock through its prescaler of 8");
constexpr uint16_t kPeriodTicks = 40000;
constexpr uint16_t kPeriodMs = 20;

// What the light shows. 0..4 are the host's LedMode values; kLinkLost is the
// watchdog's own pattern.
enum LedPattern : uint8_t {
    kLedNoFace = 0,     // slow blink: 500 ms on, 500 ms off
    kLedLocked = 1,     // steady on
    kLedOffCentre = 2,  // fast blink: 100 ms on, 100 ms off
    kLedManual = 3,     // double blink: 100 on, 100 off, 100 on, 700 off
    kLedOff = 4,        // off
    kLedLinkLost = 5,   // short flash: 60 ms on, 940 ms off
};

// A parsed command frame; angles as sent, not yet clamped.
struct Command {
    int16_t pan;
    int16_t tilt;
    uint8_t mode;
};

// Parses the text of a command frame, "pan,tilt,mode": three decimal whole
// numbers separated by single commas, pan and tilt with an optional leading
// '-', mode 0..4. Anything else (missing or extra fields, spaces, signs on
// the mode, an empty field) is rejected. Magnitudes above 9999 saturate, so
// any long run of digits still clamps to the end of the range.
bool parseCommand(const char* text, uint8_t length, Command* out);

// Clamps an angle onto 0..180.
uint8_t clampAngle(int16_t angle);

// One slewing step: `held` moved towards `target` by at most `step`.
uint8_t slewToward(uint8_t held, uint8_t target, uint8_t step);

// Timer1 compare value for `angle`, mapped linearly from min_us (0 degrees)
// to max_us (180 degrees), rounded to the nearest tick. min_us may exceed
// max_us, which reverses the servo.
uint16_t pulseTicks(uint8_t angle, uint16_t min_us, uint16_t max_us);

// Whether the light is lit `phase` periods after `pattern` started.
bool ledLitAt(uint8_t pattern, uint16_t phase);

// Writes the reply frame "<pan,tilt>" into out (at least kReplyCapacity
// bytes) and returns its length; no terminating NUL.
constexpr uint8_t kReplyCapacity = 9;
uint8_t formatReply(char* out, uint8_t pan, uint8_t tilt);

// The board reads frames with the link's reader, by the board's rules: bytes
// outside a frame are skipped, a '<' inside a frame drops the partial frame
// and starts anew, and a frame longer than kFrameCapacity is reported at its
// '>' (kOverlong), so that it gets its one reply like any other frame.
class FrameReader : public zarvo_protocol::FrameReader<kFrameCapacity> {
public:
    constexpr FrameReader()
        : zarvo_protocol::FrameReader<kFrameCapacity>(zarvo_protocol::InnerStart::kRestarts,
                                                      zarvo_protocol::Overlong::kAtEnd)
    {}
};

class Board {
public:
    // Feeds one received byte. Returns true when it ended a frame: a reply is
    // then due, and reply()/replyLength() hold it. Every frame gets exactly
    // one reply, the angles held now; only a valid command changes anything.
    // A frame whose previous byte came more than kFrameStallPeriods periods
    // ago is dropped first, unanswered (the byte is then read afresh).
    bool receive(char c);
    const char* reply() const { return reply_; }
    uint8_t replyLength() const { return reply_length_; }

    // One 20 ms servo period: the link watchdog counts, the held angles move
    // towards the targets, the light pattern advances, and the time since the
    // last byte counts towards dropping a stalled frame. Runs on time however
    // fast bytes come (main.cpp).
    void period();

    uint8_t heldPan() const { return held_pan_; }
    uint8_t heldTilt() const { return held_tilt_; }
    uint8_t targetPan() const { return target_pan_; }
    uint8_t targetTilt() const { return target_tilt_; }
    uint16_t panPulseTicks() const { return pulseTicks(held_pan_, kPanMinPulseUs, kPanMaxPulseUs); }
    uint16_t tiltPulseTicks() const { return pulseTicks(held_tilt_, kTiltMinPulseUs, kTiltMaxPulseUs); }

    bool linkLost() const { return silent_periods_ >= kLinkTimeoutPeriods; }
    uint8_t ledPattern() const { return linkLost() ? uint8_t(kLedLinkLost) : mode_; }
    bool ledLit() const { return ledLitAt(ledPattern(), led_phase_); }

private:
    void apply(const Command& command);

    char reply_[kReplyCapacity] = {};
    uint8_t reply_length_ = 0;
    uint8_t held_pan_ = kStartAngle;
    uint8_t held_tilt_ = kStartAngle;
    uint8_t target_pan_ = kStartAngle;
    uint8_t target_tilt_ = kStartAngle;
    // Dark from reset until the first command, or the watchdog pattern if
    // none comes in time.
    uint8_t mode_ = kLedOff;
    uint8_t shown_pattern_ = kLedOff;
    uint16_t led_phase_ = 0;      // periods the shown pattern has been on
    bool pattern_fresh_ = false;  // set by a command, not yet shown
    uint16_t silent_periods_ = 0;
    // Periods since the last byte, counted up to one past kFrameStallPeriods.
    uint8_t idle_periods_ = 0;
    // Last, so that the small fields above stay within the short reach of
    // the AVR's indexed loads and stores.
    FrameReader reader_;
};

}  // namespace zarvo_board

#endif
