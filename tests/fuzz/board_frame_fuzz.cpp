// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the board's side of the link, built for this machine: its
// frame reader, its command parser and the board fed byte by byte, with
// servo periods in between. Beyond not crashing or reading out of bounds:
// the parser accepts exactly the commands of the protocol and reads them as
// the standard library does, every frame gets one well-formed reply with the
// held angles, and no angle leaves 0..180.
//
// Input: the first byte is how many bytes pass between two servo periods (0:
// none); the rest is what the host sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/board_logic.h"

#include "fuzz_check.h"

namespace {

using namespace zarvo_board;
using zarvo_protocol::FrameResult;

using fuzz::check;

// The protocol's command, read independently of the firmware: three fields
// of decimal digits split by single commas, the first two with an optional
// '-', the mode 0..4; magnitudes saturate at 9999.
bool expected_command(std::string_view text, Command* out)
{
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        fields.push_back(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (fields.size() != 3)
        return false;
    long values[3];
    for (int f = 0; f < 3; ++f) {
        std::string_view digits = fields[f];
        const bool negative = f < 2 && !digits.empty() && digits.front() == '-';
        if (negative)
            digits.remove_prefix(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const std::size_t lead = digits.find_first_not_of('0');
        long magnitude = 0;
        if (lead != std::string_view::npos) {
            const std::string_view significant = digits.substr(lead);
            magnitude = significant.size() > 4
                            ? 9999
                            : std::min(9999L, std::strtol(std::string(significant).c_str(), nullptr, 10));
        }
        values[f] = negative ? -magnitude : magnitude;
    }
    if (values[2] > 4)
        return false;
    out->pan = static_cast<int16_t>(values[0]);
    out->tilt = static_cast<int16_t>(values[1]);
    out->mode = static_cast<uint8_t>(values[2]);
    return true;
}

void check_parse(std::string_view text)
{
    if (text.size() > 255)
        text = text.substr(0, 255);
    Command got{};
    Command want{};
    const bool accepted = parseCommand(text.data(), static_cast<uint8_t>(text.size()), &got);
    check(accepted == expected_command(text, &want));
    if (accepted)
        check(got.pan == want.pan && got.tilt == want.tilt && got.mode == want.mode);
}

void check_reply(const Board& board)
{
    const std::string_view reply(board.reply(), board.replyLength());
    check(reply.size() <= kReplyCapacity);
    check(reply == "<" + std::to_string(board.heldPan()) + "," + std::to_string(board.heldTilt()) + ">");
}

void check_angles(const Board& board)
{
    check(board.heldPan() <= kMaxAngle && board.heldTilt() <= kMaxAngle);
    check(board.targetPan() <= kMaxAngle && board.targetTilt() <= kMaxAngle);
    check(board.ledPattern() <= kLedLinkLost);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t stride = data[0];
    const std::string_view sent(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_parse(sent);

    FrameReader reader;
    Board board;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const char c = sent[i];
        const FrameResult result = reader.push(c);
        if (result == FrameResult::kFrame) {
            const std::string_view text(reader.text(), reader.length());
            check(text.size() <= kFrameCapacity);
            check(text.find('<') == std::string_view::npos && text.find('>') == std::string_view::npos);
            check_parse(text);
        }
        const bool replied = board.receive(c);
        check(replied == (result != FrameResult::kNone));
        if (replied) {
            check_reply(board);
            Command command{};
            if (result == FrameResult::kFrame && parseCommand(reader.text(), reader.length(), &command)) {
                check(board.targetPan() == clampAngle(command.pan));
                check(board.targetTilt() == clampAngle(command.tilt));
            }
        }
        if (stride && (i + 1) % stride == 0)
            board.period();
        check_angles(board);
    }
    return 0;
}
