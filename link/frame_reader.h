// Reads frames out of a byte stream one byte at a time, in a fixed buffer:
// no allocation, no library beyond <stdint.h>, so that the host link and a
// board built with avr-gcc can read frames with the same code.
#ifndef ZARVO_LINK_FRAME_READER_H
#define ZARVO_LINK_FRAME_READER_H

#include <stdint.h>

#include "protocol.h"

namespace zarvo_protocol {

// What a start marker inside a frame does. This is the one place where the
// two ends of the link read frames differently.
enum class InnerStart : uint8_t {
    kDropped,   // the host: the byte is dropped and the frame goes on
    kRestarts,  // the board: the text so far is dropped and a new frame starts
};

// What one byte did.
enum class FrameResult : uint8_t {
    kNone,      // no frame ended with this byte
    kFrame,     // a frame ended; text() and length() hold its text
    kOverlong,  // the frame outgrew the buffer: it is given up at that byte,
                // and what follows counts as outside a frame
    kHighByte,  // a frame ended that held a byte of 128 or more; its text is lost
};

// Every byte between the markers counts towards the bound, dropped start
// markers and bytes of 128 or more included; the text keeps the others.
// Capacity is at most 65535.
template <uint16_t Capacity>
class FrameReader {
public:
    explicit FrameReader(InnerStart inner_start) : inner_start_(inner_start) {}

    FrameResult push(char c)
    {
        if (!inside_) {
            if (c == kStartMarker)
                start();
            return FrameResult::kNone;
        }
        if (c == kEndMarker) {
            inside_ = false;
            return high_ ? FrameResult::kHighByte : FrameResult::kFrame;
        }
        if (c == kStartMarker && inner_start_ == InnerStart::kRestarts) {
            start();
            return FrameResult::kNone;
        }
        if (taken_ == Capacity) {
            inside_ = false;
            return FrameResult::kOverlong;
        }
        ++taken_;
        if (c == kStartMarker)
            return FrameResult::kNone;
        if (static_cast<uint8_t>(c) >= 128) {
            high_ = true;
            return FrameResult::kNone;
        }
        text_[length_++] = c;
        return FrameResult::kNone;
    }

    // Outside a frame again, as after a reset of either end.
    void reset() { inside_ = false; }

    // The text of the frame that push() last reported as kFrame, without
    // its markers and not terminated; good until the next push().
    const char* text() const { return text_; }
    uint16_t length() const { return length_; }

    static constexpr uint16_t capacity() { return Capacity; }

private:
    void start()
    {
        inside_ = true;
        high_ = false;
        taken_ = 0;
        length_ = 0;
    }

    char text_[Capacity];
    uint16_t length_ = 0;
    uint16_t taken_ = 0;
    bool inside_ = false;
    bool high_ = false;
    const InnerStart inner_start_;
};

}  // namespace zarvo_protocol

#endif
