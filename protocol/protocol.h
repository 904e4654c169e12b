// SPDX-License-Identifier: GPL-3.0-or-later
// The frame protocol between the tracker and its board, shared by the host
// link and the board firmware. Keep this header free of host-only includes:
// the firmware compiles it with avr-gcc.
#ifndef ZARVO_PROTOCOL_PROTOCOL_H
#define ZARVO_PROTOCOL_PROTOCOL_H

namespace zarvo_protocol {

// Frames are the text between these two bytes.
constexpr char kStartMarker = '<';
constexpr char kEndMarker = '>';

// Sent by the board, inside a frame, once it is ready for commands.
// Always 19 ASCII characters.
constexpr char kReadyPhrase[] = "Zarvo servos ready!";
static_assert(sizeof(kReadyPhrase) - 1 == 19, "the ready phrase is 19 characters");

constexpr unsigned long kBaudRate = 115200;

}  // namespace zarvo_protocol

#endif
