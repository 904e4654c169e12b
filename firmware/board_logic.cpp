// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/board_logic.h"

#include "protocol/protocol.h"

namespace zarvo_board {

namespace {

constexpr int16_t kSaturation = 9999;
// All light patterns repeat within one second.
constexpr uint16_t kLedCyclePeriods = 1000 / kPeriodMs;

// Reads one decimal whole number from text[*pos..length), stopping before a
// ',' or the end. Returns false if there is no digit or another byte comes.
bool readNumber(const char* text, uint8_t length, uint8_t* pos, bool allow_sign, int16_t* value)
{
    uint8_t i = *pos;
    bool negative = false;
    if (allow_sign && i < length && text[i] == '-') {
        negative = true;
        ++i;
    }
    int16_t magnitude = 0;
    uint8_t digits = 0;
    while (i < length && text[i] != ',') {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        if (magnitude < kSaturation) {
            // In 32 bits: ten times a magnitude below the bound does not fit 16.
            const int32_t next = int32_t(magnitude) * 10 + (c - '0');
            magnitude = next > kSaturation ? kSaturation : int16_t(next);
        }
        ++digits;
        ++i;
    }
    if (digits == 0)
        return false;
    *pos = i;
    *value = negative ? int16_t(-magnitude) : magnitude;
    return true;
}

uint8_t writeDecimal(char* out, uint8_t value)
{
    uint8_t n = 0;
    if (value >= 100)
        out[n++] = char('0' + value / 100);
    if (value >= 10)
        out[n++] = char('0' + (value / 10) % 10);
    out[n++] = char('0' + value % 10);
    return n;
}

}  // namespace

bool parseCommand(const char* text, uint8_t length, Command* out)
{
    uint8_t pos = 0;
    int16_t pan = 0, tilt = 0, mode = 0;
    if (!readNumber(text, length, &pos, true, &pan) || pos >= length)
        return false;
    ++pos;  // the comma
    if (!readNumber(text, length, &pos, true, &tilt) || pos >= length)
        return false;
    ++pos;
    if (!readNumber(text, length, &pos, false, &mode) || pos != length)
        return false;
    if (mode > kLedOff)
        return false;
    out->pan = pan;
    out->tilt = tilt;
    out->mode = uint8_t(mode);
    return true;
}

uint8_t clampAngle(int16_t angle)
{
    if (angle < kMinAngle)
        return kMinAngle;
    if (angle > kMaxAngle)
        return kMaxAngle;
    return uint8_t(angle);
}

uint8_t slewToward(uint8_t held, uint8_t target, uint8_t step)
{
    if (target > held)
        return target - held > step ? uint8_t(held + step) : target;
    return held - target > step ? uint8_t(held - step) : target;
}

uint16_t pulseTicks(uint8_t angle, uint16_t min_us, uint16_t max_us)
{
    const int32_t span = (int32_t(max_us) - int32_t(min_us)) * kTicksPerUs * angle;
    // Round half away from zero so a reversed servo mirrors exactly.
    const int32_t offset = span >= 0 ? (span + kMaxAngle / 2) / kMaxAngle : -((-span + kMaxAngle / 2) / kMaxAngle);
    return uint16_t(int32_t(min_us) * kTicksPerUs + offset);
}

bool ledLitAt(uint8_t pattern, uint16_t phase)
{
    // Durations in 20 ms periods.
    switch (pattern) {
    case kLedNoFace:
        return phase % 50 < 25;
    case kLedLocked:
        return true;
    case kLedOffCentre:
        return phase % 10 < 5;
    case kLedManual: {
        const uint16_t p = phase % 50;
        return p < 5 || (p >= 10 && p < 15);
    }
    case kLedLinkLost:
        return phase % 50 < 3;
    default:
        return false;
    }
}

uint8_t formatReply(char* out, uint8_t pan, uint8_t tilt)
{
    uint8_t n = 0;
    out[n++] = zarvo_protocol::kStartMarker;
    n += writeDecimal(out + n, pan);
    out[n++] = ',';
    n += writeDecimal(out + n, tilt);
    out[n++] = zarvo_protocol::kEndMarker;
    return n;
}

bool Board::receive(char c)
{
    using zarvo_protocol::FrameResult;
    // The reader is outside a frame unless one is open, so this only ever
    // drops the text of a frame that stalled.
    if (idle_periods_ > kFrameStallPeriods)
        reader_.reset();
    idle_periods_ = 0;
    const FrameResult result = reader_.push(c);
    if (result == FrameResult::kNone)
        return false;
    // A frame that did not fit, or held a byte of 128 or more, is answered
    // like one that does not parse.
    Command command;
    if (result == FrameResult::kFrame && parseCommand(reader_.text(), uint8_t(reader_.length()), &command))
        apply(command);
    reply_length_ = formatReply(reply_, held_pan_, held_tilt_);
    return true;
}

void Board::apply(const Command& command)
{
    target_pan_ = clampAngle(command.pan);
    target_tilt_ = clampAngle(command.tilt);
    mode_ = command.mode;
    silent_periods_ = 0;
    if (ledPattern() != shown_pattern_) {
        // The new pattern is first shown with the next period, from its start.
        shown_pattern_ = ledPattern();
        led_phase_ = 0;
        pattern_fresh_ = true;
    }
}

void Board::period()
{
    if (silent_periods_ < kLinkTimeoutPeriods)
        ++silent_periods_;
    if (idle_periods_ <= kFrameStallPeriods)
        ++idle_periods_;
    if (linkLost()) {
        // Hold where the servos are until commands come again.
        target_pan_ = held_pan_;
        target_tilt_ = held_tilt_;
    }
    held_pan_ = slewToward(held_pan_, target_pan_, kSlewDegreesPerPeriod);
    held_tilt_ = slewToward(held_tilt_, target_tilt_, kSlewDegreesPerPeriod);

    if (ledPattern() != shown_pattern_) {
        shown_pattern_ = ledPattern();  // the watchdog's, starting now
        led_phase_ = 0;
    } else if (!pattern_fresh_) {
        led_phase_ = uint16_t((led_phase_ + 1) % kLedCyclePeriods);
    }
    pattern_fresh_ = false;
}

}  // namespace zarvo_board
