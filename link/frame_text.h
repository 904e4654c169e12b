// SPDX-License-Identifier: GPL-3.0-or-later
// What the host makes of a frame's text: the console line of a frame that
// arrives during the handshake, and the fields of a reply.
#pragma once

#include <cstddef>
#include <string>

#include <QString>

// The text as a console line: printable ASCII stays as it came; control
// bytes (below 32, and 127) and bytes of 128 or more become \xHH (\x1b), so
// that nothing a board sends can drive the user's terminal, and a backslash
// becomes \\, so that the text \x1b and the byte 27 print differently.
std::string console_text(const char* text, std::size_t length);

// A reply's first two comma-separated fields, every byte kept (NUL
// included), and how many fields the text has (at least 1; tilt is empty
// when there is only one).
struct ReplyFields {
    QString pan;
    QString tilt;
    int count = 1;
};
ReplyFields split_reply(const QString& text);
