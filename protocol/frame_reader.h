// SPDX-License-Identifier: GPL-3.0-or-later
// Reads frames out of a byte stream one byte at a time, in a fixed buffer:
// no allocation, no library beyond <stdint.h>, so that every reader of the
// link's frames (the host link, the board firmware built with avr-gcc, the
// board simulator and the emulator's trace) reads them with the same code.
#ifndef ZARVO_PROTOCOL_FRAME_READER_H
#define ZARVO_PROTOCOL_FRAME_READER_H

#include <stdint.h>

#include "protocol/protocol.h"

namespace zarvo_protocol {

// What a start marker inside a frame does. This is the one place where the
// two ends of the link read frames differently.
enum class InnerStart : uint8_t {
    kDropped,   // the host: the byte is dropped and the frame goes on
    kRestarts,  // the board: the text so far is dropped and a new frame starts
};

// What a byte is to the framing rules.
enum class FrameByte : uint8_t {
    kOutside,  // outside a frame and no start marker: belongs to no frame
    kStart,    // a start marker that opens a frame (with kRestarts, also one
               // inside a frame, whose text so far is dropped)
    kDropped,  // a start marker inside a frame, with kDropped
    kText,     // a byte of the frame's text
    kEnd,      // the end marker that closes the frame
};

// The framing rules alone, without the text: which byte opens, belongs to
// and closes a frame. FrameReader keeps the text in a fixed buffer; a reader
// that keeps it elsewhere (without a bound) builds on this.
class FrameScanner {
public:
    constexpr explicit FrameScanner(InnerStart inner_start) : inner_start_(inner_start) {}

    FrameByte push(char c)
    {
        if (c == kStartMarker) {
            if (inside_ && inner_start_ == InnerStart::kDropped)
                return FrameByte::kDropped;
            inside_ = true;
            return FrameByte::kStart;
        }
        if (!inside_)
            return FrameByte::kOutside;
        if (c == kEndMarker) {
            inside_ = false;
            return FrameByte::kEnd;
        }
        return FrameByte::kText;
    }

    // Outside a frame again, as after a reset of either end.
    void reset() { inside_ = false; }
    bool inside() const { return inside_; }

private:
    bool inside_ = false;
    const InnerStart inner_start_;
};

// Where a frame that cannot be read is given up: one that outgrows the
// buffer, and one that holds a byte of 128 or more.
enum class Overlong : uint8_t {
    kAtOnce,  // the host: at the byte that spoils it, so that a handshake
              // fails without waiting for the frame's end. After the byte
              // that crosses the bound what follows counts as outside a
              // frame; after a byte of 128 or more the rest of the frame is
              // skipped up to its end marker (inside() until then), so that
              // none of it is taken for a frame of its own
    kAtEnd,   // the board: at the frame's end marker, so that the frame ends
              // like any other (and a start marker before it, where it
              // restarts, starts a new frame as it would anyway)
};

// What one byte did.
enum class FrameResult : uint8_t {
    kNone,      // no frame ended with this byte
    kFrame,     // a frame ended; text() and length() hold its text
    kOverlong,  // the frame outgrew the buffer and is given up (see Overlong)
    kHighByte,  // the frame holds a byte of 128 or more and is given up (see
                // Overlong); its text is lost
};

// Every byte between the markers counts towards the bound, dropped start
// markers and bytes of 128 or more included; the text keeps the others.
// Each frame gives at most one result other than kNone. Capacity is at most
// 65535.
template <uint16_t Capacity>
class FrameReader {
public:
    constexpr explicit FrameReader(InnerStart inner_start, Overlong overlong = Overlong::kAtOnce)
        : scanner_(inner_start), overlong_(overlong)
    {}

    FrameResult push(char c)
    {
        switch (scanner_.push(c)) {
        case FrameByte::kOutside:
            return FrameResult::kNone;
        case FrameByte::kStart:
            start();
            return FrameResult::kNone;
        case FrameByte::kEnd:
            if (given_up_)
                return FrameResult::kNone;
            if (overflow_)
                return FrameResult::kOverlong;
            return high_ ? FrameResult::kHighByte : FrameResult::kFrame;
        case FrameByte::kDropped:
        case FrameByte::kText:
            break;
        }
        if (overflow_)
            return FrameResult::kNone;
        if (taken_ == Capacity) {
            if (overlong_ == Overlong::kAtEnd) {
                overflow_ = true;
                return FrameResult::kNone;
            }
            scanner_.reset();
            // A frame already given up at a high byte is not given up twice.
            return given_up_ ? FrameResult::kNone : FrameResult::kOverlong;
        }
        ++taken_;
        if (given_up_ || c == kStartMarker)
            return FrameResult::kNone;
        if (static_cast<uint8_t>(c) >= 128) {
            high_ = true;
            if (overlong_ == Overlong::kAtEnd)
                return FrameResult::kNone;
            given_up_ = true;
            return FrameResult::kHighByte;
        }
        text_[length_++] = c;
        return FrameResult::kNone;
    }

    // Outside a frame again, as after a reset of either end.
    void reset() { scanner_.reset(); }
    // Whether the last byte left a frame open, one given up at a high byte
    // included (whose end marker is still to come).
    bool inside() const { return scanner_.inside(); }

    // The text of the frame that push() last reported as kFrame, without
    // its markers and not terminated; good until the next push().
    const char* text() const { return text_; }
    uint16_t length() const { return length_; }

private:
    void start()
    {
        high_ = false;
        overflow_ = false;
        given_up_ = false;
        taken_ = 0;
        length_ = 0;
    }

    char text_[Capacity] = {};
    uint16_t length_ = 0;
    uint16_t taken_ = 0;
    FrameScanner scanner_;
    bool high_ = false;
    bool overflow_ = false;
    bool given_up_ = false;  // reported at once; skipping to the end marker
    const Overlong overlong_;
};

}  // namespace zarvo_protocol

#endif
