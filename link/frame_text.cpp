// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/frame_text.h"

#include <QStringList>

std::string console_text(const char* text, std::size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    line.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            line += "\\\\";
        } else if (c >= 32 && c < 127) {
            line += static_cast<char>(c);
        } else {
            line += "\\x";
            // High nibble first: byte 27 (0x1b) gives kHex[1] then kHex[11], so the four
            // characters \x1b.
            line += kHex[c >> 4];
            line += kHex[c & 15];
        }
    }
    return line;
}

ReplyFields split_reply(const QString& text)
{
    // The split keeps empty parts, so the list always has at least one entry and at(0) holds even
    // for empty text; "10,,3" gives count 3 and an empty tilt.
    const QStringList fields = text.split(QLatin1Char(','));
    ReplyFields reply;
    reply.count = fields.size();
    reply.pan = fields.at(0);
    if (fields.size() > 1)
        reply.tilt = fields.at(1);
    return reply;
}
