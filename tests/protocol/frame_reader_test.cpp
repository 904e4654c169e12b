// SPDX-License-Identifier: GPL-3.0-or-later
// The frame reader on its own, as the host and as the board read: what each
// byte stream yields, with a buffer small enough to overflow.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame_reader.h"

namespace {

using zarvo_protocol::FrameResult;
using zarvo_protocol::InnerStart;

// The two sides differ on a start marker inside a frame. kDropped drops the marker and keeps the
// text so far, so "a<b<90,45>" yields "b90,45". kRestarts drops the text and starts over, yielding
// "90,45".
constexpr InnerStart kHost = InnerStart::kDropped;
constexpr InnerStart kBoard = InnerStart::kRestarts;

// What a stream yields, one entry per result other than kNone: the frame's
// text, "overlong" or "high byte"; with `positions`, each after the position
// of the byte that gave it.
std::vector<std::string> yields(InnerStart inner, const std::string& stream,
                                zarvo_protocol::Overlong overlong = zarvo_protocol::Overlong::kAtOnce,
                                bool positions = false)
{
    // A buffer of eight makes a ninth text byte overlong. Each call builds a fresh reader, so no
    // case shares state with another.
    zarvo_protocol::FrameReader<8> reader(inner, overlong);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        std::string what;
        switch (reader.push(stream[i])) {
        case FrameResult::kNone:
            continue;
        case FrameResult::kFrame:
            // Taking the text by pointer and length keeps an embedded NUL, which the case built
            // with an explicit length of 7 needs.
            what.assign(reader.text(), reader.length());
            break;
        case FrameResult::kOverlong:
            what = "overlong";
            break;
        case FrameResult::kHighByte:
            what = "high byte";
            break;
        }
        // The position is the 0-based index of the byte that gave the result. In "<123456789>",
        // the '9' is at index 9.
        seen.push_back(positions ? std::to_string(i) + " " + what : what);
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
    // Strings holding a NUL are built with an explicit length, since building from a char pointer
    // would stop at the NUL. Dropped start markers take room without adding text. In "<<<<<<<<<>",
    // one marker starts the frame and eight are dropped, exactly filling eight, so the frame
    // yields "". A tenth marker makes nine and is overlong. On the board each marker restarts the
    // frame, which clears the count.
    const Case cases[] = {
        {"bytes outside frames are skipped", kHost, "log>\r\n\xff<90,45>tail<", {"90,45"}},
        {"the host drops a start marker inside a frame", kHost, "a<b<90,45>", {"b90,45"}},
        {"the board starts the frame again", kBoard, "a<b<90,45>", {"90,45"}},
        {"an empty frame", kHost, "<><>", {"", ""}},
        {"every other byte is text, NUL and line ends included", kBoard, S("<a\0\r\n\x7f>", 7), {S("a\0\r\n\x7f", 5)}},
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
        {"the host gives a frame up at its first high byte",
         kHost,
         "<\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0>",
         {"high byte"}},
        {"an end marker alone is nothing", kHost, ">>><>", {""}},
    };
    // Every case here uses the default Overlong::kAtOnce.
    for (const Case& c : cases)
        EXPECT_EQ(yields(c.inner, c.stream), c.seen) << c.what;
}

TEST(FrameReader, ResetForgetsAPartialFrame)
{
    zarvo_protocol::FrameReader<8> reader(kHost);
    for (char c : std::string("<12"))
        EXPECT_EQ(reader.push(c), FrameResult::kNone);
    // After reset the reader is outside a frame. So '3' and '>' yield nothing, and the next frame
    // gives "4" without the earlier "12".
    reader.reset();
    EXPECT_EQ(reader.push('3'), FrameResult::kNone);
    EXPECT_EQ(reader.push('>'), FrameResult::kNone);
    for (char c : std::string("<4"))
        reader.push(c);
    ASSERT_EQ(reader.push('>'), FrameResult::kFrame);
    EXPECT_EQ(std::string(reader.text(), reader.length()), "4");
}

// Where each result comes, by the position of the byte that gave it: the
// board gives an overlong frame, or one holding a high byte, up at its end
// marker, the host at once.
TEST(FrameReader, GivesAnOverlongFrameUpWhereItsSettingSays)
{
    using zarvo_protocol::Overlong;
    struct AtCase {
        const char* what;
        InnerStart inner;
        Overlong overlong;
        std::string stream;
        std::vector<std::string> seen;
    };
    // With kAtEnd, "<123456789xyz>" overflows at index 9 but is reported at the '>' at index 13. A
    // board start marker before the end restarts the frame and forgets the overflow. The host
    // drops that marker and reports the overflow at index 12. In the last case, the high byte plus
    // "12345678" make nine bytes, past the bound of eight. The reader leaves the frame, so the '<'
    // at index 10 starts a new frame instead of being dropped.
    const AtCase cases[] = {
        {"the host: at the ninth byte", kHost, Overlong::kAtOnce, "<123456789>", {"9 overlong"}},
        {"the board: at the end marker", kBoard, Overlong::kAtEnd, "<123456789xyz>", {"13 overlong"}},
        {"eight bytes still fit", kBoard, Overlong::kAtEnd, "<12345678>", {"9 12345678"}},
        {"the rest of it is no frame of its own",
         kBoard,
         Overlong::kAtEnd,
         "<123456789>x><1>",
         {"10 overlong", "15 1"}},
        {"a start marker before the end starts a new frame", kBoard, Overlong::kAtEnd, "<123456789<5>", {"12 5"}},
        {"with the host's rule it is dropped and counted", kHost, Overlong::kAtEnd, "<123456789<5>", {"12 overlong"}},
        {"overlong outweighs a high byte",
         kBoard,
         Overlong::kAtEnd,
         "<\xb0"
         "12345678>",
         {"10 overlong"}},
        {"a high byte in a frame that fits", kBoard, Overlong::kAtEnd, "<1\xb0>", {"3 high byte"}},
        {"the next frame is read whole", kBoard, Overlong::kAtEnd, "<123456789><abc>", {"10 overlong", "15 abc"}},
        {"the host: a high byte at once",
         kHost,
         Overlong::kAtOnce,
         "<ab\x80"
         "cd>",
         {"3 high byte"}},
        {"the board: a high byte at the end marker",
         kBoard,
         Overlong::kAtEnd,
         "<ab\x80"
         "cd>",
         {"6 high byte"}},
        {"the rest of that frame is skipped to its end, a start marker in it dropped",
         kHost,
         Overlong::kAtOnce,
         "<9\xb0<1,2><3>",
         {"2 high byte", "10 3"}},
        {"with the board's rule a start marker in it starts a new frame",
         kBoard,
         Overlong::kAtOnce,
         "<9\xb0<1,2><3>",
         {"2 high byte", "7 1,2", "10 3"}},
        {"further high bytes in it give nothing more",
         kHost,
         Overlong::kAtOnce,
         "<\x80\x81\x82><3>",
         {"1 high byte", "7 3"}},
        {"the skipped rest counts towards the bound, and after it bytes are outside a frame",
         kHost,
         Overlong::kAtOnce,
         "<\xb0"
         "12345678<5>",
         {"1 high byte", "12 5"}},
    };
    // Positions are turned on so that where each result comes is compared, not only what it is.
    for (const AtCase& c : cases)
        EXPECT_EQ(yields(c.inner, c.stream, c.overlong, /*positions=*/true), c.seen) << c.what;
}

// The framing rules without a text, as a reader without a bound uses them.
TEST(FrameScanner, NamesWhatEachByteIs)
{
    // The scanner names each byte's role without storing text or checking a bound. The letters are
    // o for outside, S for start, d for dropped, t for text and E for end.
    auto roles = [](InnerStart inner, const std::string& stream) {
        zarvo_protocol::FrameScanner scanner(inner);
        std::string seen;
        for (char c : stream) {
            switch (scanner.push(c)) {
            case zarvo_protocol::FrameByte::kOutside:
                seen += 'o';
                break;
            case zarvo_protocol::FrameByte::kStart:
                seen += 'S';
                break;
            case zarvo_protocol::FrameByte::kDropped:
                seen += 'd';
                break;
            case zarvo_protocol::FrameByte::kText:
                seen += 't';
                break;
            case zarvo_protocol::FrameByte::kEnd:
                seen += 'E';
                break;
            }
        }
        return seen;
    };
    using S = std::string;
    // On the host the second '<' is dropped (d); on the board it starts the frame again (S). The
    // byte \xb0 counts as plain text (t) for the scanner, which gives high bytes no role of their
    // own.
    EXPECT_EQ(roles(kHost, "a>b<c<d\xb0>e<>"), "oooStdttEoSE");
    EXPECT_EQ(roles(kBoard, "a>b<c<d\xb0>e<>"), "oooStSttEoSE");
    // With no bound, 5000 text bytes after two dropped markers still end as one frame at the '>'.
    EXPECT_EQ(roles(kHost, S(3, '<') + S(5000, 'x') + ">"), "Sdd" + S(5000, 't') + "E") << "no bound";

    zarvo_protocol::FrameScanner scanner(kHost);
    scanner.push('<');
    EXPECT_TRUE(scanner.inside());
    // Reset leaves the scanner outside a frame, so the next 'x' is outside rather than text.
    scanner.reset();
    EXPECT_FALSE(scanner.inside());
    EXPECT_EQ(scanner.push('x'), zarvo_protocol::FrameByte::kOutside);
}

}  // namespace
