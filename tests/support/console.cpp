// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <iostream>

namespace zarvo_test {

// rdbuf() moves std::cout onto the string buffer and returns the old buffer, which the destructor
// puts back.
CoutCapture::CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}

CoutCapture::~CoutCapture() { std::cout.rdbuf(old_); }

std::string CoutCapture::take()
{
    std::string s = buffer_.str();
    // Emptying the buffer makes the next take() return only what is printed later.
    buffer_.str({});
    return s;
}

CerrCapture::CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}

CerrCapture::~CerrCapture() { std::cerr.rdbuf(old_); }

QuietConsole::QuietConsole() : old_(std::cout.rdbuf(&sink_)) {}

QuietConsole::~QuietConsole() { std::cout.rdbuf(old_); }

// Returning something other than EOF reports success, so std::cout never fails while its output is
// dropped.
int QuietConsole::Sink::overflow(int c) { return c == EOF ? 0 : c; }

}  // namespace zarvo_test
