// The frame reader on its own, as the host and as the board read: what each
// byte stream yields, with a buffer small enough to overflow.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_reader.h"

namespace {

using zarvo_protocol::FrameResult;
using zarvo_protocol::InnerStart;

// The host drops a start marker met inside a frame and keeps reading the same frame.
constexpr InnerStart kHost = InnerStart::kDropped;
// The board treats a start marker inside a frame as the start of a new frame, throwing away what
// came before it.
constexpr InnerStart kBoard = InnerStart::kRestarts;

// What a stream yields, one entry per result other than kNone: the frame's
// text, "overlong" or "high byte".
std::vector<std::string> read_all(InnerStart inner, const std::string& stream)
{
    // A capacity of 8 lets the cases overflow with short streams: eight content bytes fit, and a
    // ninth makes the frame overlong.
    zarvo_protocol::FrameReader<8> reader(inner);
    std::vector<std::string> seen;
    for (char c : stream) {
        switch (reader.push(c)) {
        case FrameResult::kNone:
            break;
        case FrameResult::kFrame:
            // The text is copied right after kFrame, using length() rather than a terminator, so
            // NUL bytes inside a frame survive.
            seen.emplace_back(reader.text(), reader.length());
            break;
        case FrameResult::kOverlong:
            seen.emplace_back("overlong");
            break;
        case FrameResult::kHighByte:
            seen.emplace_back("high byte");
            break;
        }
    }
    return seen;
}

struct Case {
    const char* what;
    InnerStart inner;
    std::string stream;
    std::vector<std::string> seen;
};

TEST(FrameReader, YieldsTheFramesOfAStream)
{
    using S = std::string;
    // Dropped start markers still count as content: "<<<<<<<<<>" has eight inner markers, which
    // fit, while "<<<<<<<<<<>" has nine, which is overlong.
    const Case cases[] = {
        {"bytes outside frames are skipped", kHost, "log>\r\n\xff<90,45>tail<", {"90,45"}},
        {"the host drops a start marker inside a frame", kHost, "a<b<90,45>", {"b90,45"}},
        {"the board starts the frame again", kBoard, "a<b<90,45>", {"90,45"}},
        {"an empty frame", kHost, "<><>", {"", ""}},
        {"every other byte is text, NUL and line ends included", kBoard, S("<a\0\r\n\x7f>", 7),
         {S("a\0\r\n\x7f", 5)}},
        {"a high byte spoils its frame, read to its end", kHost, "<9\xb0<1,2><3,4>", {"high byte", "3,4"}},
        {"on the board too", kBoard, "<9\xb0,1><3,4>", {"high byte", "3,4"}},
        {"a later frame is clean again", kBoard, "<\x80><x>", {"high byte", "x"}},
        {"a frame that fills the buffer exactly", kHost, "<12345678>", {"12345678"}},
        {"one byte more is overlong at once", kHost, "<123456789>", {"overlong"}},
        {"the rest of an overlong frame is outside a frame", kHost, "<123456789>x><1>", {"overlong", "1"}},
        {"even a start marker in it starts a new frame", kHost, "<123456789<5>", {"overlong", "5"}},
        {"on the board too", kBoard, "<123456789<5>", {"overlong", "5"}},
        {"dropped start markers count towards the bound", kHost, "<<<<<<<<<>", {""}},
        {"nine of them are overlong", kHost, "<<<<<<<<<<>", {"overlong"}},
        {"endless start markers never end a frame on the board", kBoard, S(100, '<') + ">", {""}},
        {"high bytes count towards the bound", kHost, "<\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0>", {"overlong"}},
        {"an end marker alone is nothing", kHost, ">>><>", {""}},
    };
    // Each case's label goes into the failure message, so a mismatch names the stream that caused
    // it.
    for (const Case& c : cases)
        EXPECT_EQ(read_all(c.inner, c.stream), c.seen) << c.what;
}

TEST(FrameReader, ResetForgetsAPartialFrame)
{
    zarvo_protocol::FrameReader<8> reader(kHost);
    for (char c : std::string("<12"))
        EXPECT_EQ(reader.push(c), FrameResult::kNone);
    // The reset forgets the partial "<12", so the reader is outside a frame again and the
    // following '3' and '>' yield nothing.
    reader.reset();
    EXPECT_EQ(reader.push('3'), FrameResult::kNone);
    EXPECT_EQ(reader.push('>'), FrameResult::kNone);
    for (char c : std::string("<4"))
        reader.push(c);
    // Only a fresh start marker opens a frame after the reset, which is why "<4>" yields "4" and
    // none of the earlier bytes.
    ASSERT_EQ(reader.push('>'), FrameResult::kFrame);
    EXPECT_EQ(std::string(reader.text(), reader.length()), "4");
}

}  // namespace
