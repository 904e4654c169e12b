// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for what the host makes of the bytes a board sends: the frame
// reader (as the host and as the board read, with the link's own bound and
// with a small one), the console line of a handshake frame, and the fields
// of a reply (of each frame the host's reader yields). Beyond not crashing or reading out of bounds, every result must
// be the one the framing rules give for the bytes that led to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/frame_reader.h"
#include "link/frame_text.h"

#include "fuzz_check.h"

namespace {

using zarvo_protocol::FrameResult;
using zarvo_protocol::InnerStart;

using fuzz::check;

bool high(char c) { return static_cast<unsigned char>(c) >= 128; }

void check_console_text(std::string_view text)
{
    const std::string line = console_text(text.data(), text.size());
    static const char kHex[] = "0123456789abcdef";
    std::size_t j = 0;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            check(line.compare(j, 2, "\\\\") == 0);
            j += 2;
        } else if (u >= 32 && u < 127) {
            check(j < line.size() && line[j] == c);
            j += 1;
        } else {
            check(line.compare(j, 4, std::string{'\\', 'x', kHex[u >> 4], kHex[u & 15]}) == 0);
            j += 4;
        }
    }
    check(j == line.size());
    for (const char c : line)
        check(c >= 32 && c < 127);
}

void check_reply(std::string_view text)
{
    const QString reply = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
    const ReplyFields fields = split_reply(reply);
    const std::size_t first = text.find(',');
    std::size_t commas = 0;
    for (const char c : text)
        commas += c == ',';
    check(fields.count == static_cast<int>(commas) + 1);
    if (first == std::string_view::npos) {
        check(fields.pan == reply && fields.tilt.isEmpty());
        return;
    }
    const std::size_t second = text.find(',', first + 1);
    const std::string_view tilt =
        text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    check(fields.pan == QString::fromLatin1(text.data(), static_cast<int>(first)));
    check(fields.tilt == QString::fromLatin1(tilt.data(), static_cast<int>(tilt.size())));
}

// Runs `input` through one reader, which gives a frame up at the byte that
// spoils it. Alongside, where the frame open now started is followed from
// the framing rules alone: a '<' outside a frame opens one, on the board a
// '<' inside opens a new one, a '>' closes it, and the byte that would make
// its content longer than the bound ends it; its first byte of 128 or more
// gives it up, and the rest of it up to one of those gives nothing.
template <uint16_t Capacity>
void read_through(std::string_view input, InnerStart inner, bool host_texts)
{
    zarvo_protocol::FrameReader<Capacity> reader(inner);
    bool open = false;
    bool given_up = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        const FrameResult result = reader.push(c);
        if (!open) {
            check(result == FrameResult::kNone);
            if (c == zarvo_protocol::kStartMarker) {
                open = true;
                given_up = false;
                start = i;
            }
            continue;
        }
        if (c == zarvo_protocol::kEndMarker) {
            open = false;
            if (given_up) {
                check(result == FrameResult::kNone);
                continue;
            }
            const std::string_view content = input.substr(start + 1, i - start - 1);
            check(content.size() <= Capacity);
            std::string expected;
            for (const char k : content) {
                check(!high(k));
                if (k != zarvo_protocol::kStartMarker)
                    expected += k;
            }
            check(result == FrameResult::kFrame);
            const std::string_view text(reader.text(), reader.length());
            check(text == expected);
            if (host_texts) {
                check_console_text(text);
                check_reply(text);
            }
            continue;
        }
        if (c == zarvo_protocol::kStartMarker && inner == InnerStart::kRestarts) {
            check(result == FrameResult::kNone);
            given_up = false;
            start = i;
            continue;
        }
        if (i - start > Capacity) {
            check(result == (given_up ? FrameResult::kNone : FrameResult::kOverlong));
            open = false;
            continue;
        }
        if (high(c) && !given_up) {
            check(result == FrameResult::kHighByte);
            given_up = true;
            continue;
        }
        check(result == FrameResult::kNone);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_through<4096>(input, InnerStart::kDropped, true);
    read_through<16>(input, InnerStart::kDropped, false);
    read_through<16>(input, InnerStart::kRestarts, false);
    check_console_text(input);
    return 0;
}
