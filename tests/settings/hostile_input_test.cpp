// SPDX-License-Identifier: GPL-3.0-or-later
// Reading damaged or hostile settings files: the reader refuses them cleanly
// (or reads what the stream really holds) and never reads past its input.
#include "settings/list_reader.h"
#include "settings/settings_file.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace settings;
using namespace settings_test;

namespace {

// Feeds the settings list reader byte streams that are damaged, hostile, cut short or oversized.
// Each one is first copied by decode_exact into a buffer of exactly its size, so the sanitizers
// catch any read past the end. One table lists streams our writer would not produce that still
// hold a list of plain items and must give a set console text. Another table lists streams that
// must be refused. Further tests cover the nesting and size bounds, every proper prefix of valid
// files, and every single-byte change of a written record. kHead and kTail wrap item bytes into a
// complete list stream.
const std::string kHead = hex("80 03 5D 71 00 28");  // header, list, reference 0, mark
const std::string kTail = hex("65 2E");              // append all, end

// Writes the low 32 bits of v least significant byte first, the way the four-byte lengths in these
// streams are laid out; for example 0x01020304 gives the bytes 04 03 02 01, and 1 << 20 gives 00
// 00 10 00.
std::string le4(unsigned long v)
{
    std::string s;
    for (int k = 0; k < 4; ++k)
        s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}

// Decodes `bytes` from a buffer of exactly their size, so a read past the end
// shows under the sanitizers.
std::optional<std::vector<Item>> decode_exact(const std::string& bytes)
{
    // An empty input still gets a one-byte allocation, but the view passed on has length zero, so
    // any byte the reader touches lies outside its input.
    std::unique_ptr<char[]> buf(new char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), buf.get());
    return decode_list(std::string_view(buf.get(), bytes.size()));
}

}  // namespace

// Each case is a complete stream our writer would not produce: other protocols, memo references,
// frames, several batches or the text form. Each must decode to exactly the console text in repr,
// which checks kinds and values at once.
TEST(HostileInput, OtherStreamsThatAreStillListsOfItemsAreRead)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* repr;
    };
    const Case cases[] = {
        {"a remembered text used twice", kHead + hex("8C 01 61 94 68 01") + kTail, "['a', 'a']"},
        {"four-byte references", kHead + hex("8C 01 62 72 05 00 01 00 6A 05 00 01 00") + kTail, "['b', 'b']"},
        {"a re-used reference holds the last value", kHead + hex("4B 01 71 07 4B 02 71 07 68 07") + kTail, "[1, 2, 2]"},
        {"single appends", hex("80 02 5D 71 00 4B 05 61 88 61 2E"), "[5, True]"},
        {"several batches", hex("80 02 5D 28 4B 01 65 28 4B 02 4B 03 65 2E"), "[1, 2, 3]"},
        {"an empty batch", hex("80 02 5D 28 65 2E"), "[]"},
        {"append through a copy of the list", hex("5D 71 00 68 00 4B 01 61 2E"), "[1]"},
        {"framed", hex("80 04 95 0A 00 00 00 00 00 00 00 5D 94 28 8C 01 78 94 89 65 2E"), "['x', False]"},
        {"frames one after another", hex("95 02 00 00 00 00 00 00 00 5D 28 95 04 00 00 00 00 00 00 00 4B 01 65 2E"),
         "[1]"},
        {"instructions after the frame", hex("80 04 95 02 00 00 00 00 00 00 00 5D 28 8C 01 78 65 2E"), "['x']"},
        {"a long inside its frame", hex("80 04 95 06 00 00 00 00 00 00 00 5D 28 8A 02 01 02 65 2E"), "[513]"},
        {"every text length form", kHead + hex("8C 01 61 58 01 00 00 00 62 8D 01 00 00 00 00 00 00 00 63") + kTail,
         "['a', 'b', 'c']"},
        {"numbers in every width",
         kHead + hex("4B 07 4D 00 01 4A FE FF FF FF 8A 00 8A 02 01 00 8B 01 00 00 00 FF") + kTail,
         "[7, 256, -2, 0, 1, -1]"},
        {"no header at all", hex("5D 28 4B 01 65 2E"), "[1]"},
        {"trailing bytes after the end", hex("5D 28 4B 01 65 2E FF 63 00 2E 28"), "[1]"},
        {"text form",
         std::string("(lp0\nVCOM3\np1\naI22\naI-7\naL123456789012345678901L\naF1.5\naF-1e-05\naI01\naI00\na."),
         "['COM3', 22, -7, 123456789012345678901, 1.5, -1e-05, True, False]"},
        {"text form escapes", std::string("(lp0\nV\\u20ac\\U0001f600 \\\\u0041 \\\\\\u0041 \xe9\naV\\x\na."),
         "['\xe2\x82\xac\xf0\x9f\x98\x80 \\\\\\\\u0041 \\\\\\\\A \xc3\xa9', '\\\\x']"},
        {"text form references", std::string("(lp0\nVab\np1\nag1\na."), "['ab', 'ab']"},
        {"text form specials", std::string("(lp0\nFinf\naF-inf\naFnan\naF1e-400\na."), "[inf, -inf, nan, 0.0]"},
        {"binary reals", kHead + hex("47 7F F0 00 00 00 00 00 00 47 80 00 00 00 00 00 00 00") + kTail, "[inf, -0.0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = decode_exact(c.bytes);
        // ASSERT, not EXPECT: a refused case ends the test before *items is dereferenced on an
        // empty optional, and the hex dump shows the exact input.
        ASSERT_TRUE(items) << to_hex(c.bytes);
        // For example, 'a re-used reference holds the last value' stores 1 and then 2 under the
        // same slot, so the copy fetched afterwards must be 2, giving [1, 2, 2].
        EXPECT_EQ(record_repr(*items), c.repr);
    }
}

// Every stream here must make decode_exact return an empty optional. The cases include malformed
// or cut input, objects other than a flat list of text, whole, real and truth items, and
// references to unknown slots. They also include lengths reaching beyond the input or the frame,
// and invalid UTF-8 or malformed text-form fields.
TEST(HostileInput, RefusedStreams)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The length field claims 4294967295 bytes of text while only three bytes follow before the
    // tail; refusing it without touching memory beyond the buffer is what the sanitizers check.
    const std::string huge_text_length = kHead + "\x58" + le4(0xFFFFFFFFul) + "abc" + kTail;
    const Case cases[] = {
        {"empty", ""},
        {"header only", hex("80 03")},
        {"no end", kHead + hex("4B 01 65")},
        {"end with nothing", hex("2E")},
        {"end inside an open mark", hex("5D 28 2E")},
        {"not a list: a number", hex("80 03 4B 01 2E")},
        {"not a list: a text", hex("80 03 8C 01 61 2E")},
        {"not a list: a truth value", hex("88 2E")},
        {"unknown protocol", hex("80 06 5D 2E")},
        {"global lookup", std::string("cos\nsystem\n(S'true'\ntR.")},
        {"global by stack", hex("80 04 8C 02 6F 73 8C 06 73 79 73 74 65 6D 93 2E")},
        {"call", kHead + hex("4B 01 52") + kTail},
        {"build", kHead + hex("4B 01 62") + kTail},
        {"dictionary", hex("80 03 7D 71 00 2E")},
        {"dictionary item", hex("80 03 7D 4B 01 4B 02 73 2E")},
        {"tuple", hex("80 03 29 2E")},
        {"tuple in the list", kHead + hex("4B 01 85") + kTail},
        {"none in the list", kHead + hex("4E") + kTail},
        {"bytes in the list", kHead + hex("43 01 61") + kTail},
        {"persistent id", kHead + hex("8C 01 61 51") + kTail},
        {"extension code", kHead + hex("82 01") + kTail},
        {"pop", kHead + hex("4B 01 30") + kTail},
        {"a list in the list", kHead + hex("5D") + kTail},
        {"the list in itself", hex("5D 71 00 68 00 61 2E")},
        {"appends without a mark", hex("80 03 5D 4B 01 65 2E")},
        {"append with nothing", hex("80 03 61 2E")},
        {"append to a number", hex("4B 01 4B 02 61 2E")},
        {"append across a mark", hex("5D 28 4B 01 61 2E")},
        {"appends with nothing under the mark", hex("28 4B 01 65 5D 2E")},
        {"appends into a number", hex("4B 01 28 4B 02 65 2E")},
        {"list from a mark holding a list", hex("28 5D 6C 2E")},
        {"unknown reference", kHead + hex("68 05") + kTail},
        {"unknown four-byte reference", kHead + hex("6A FF FF FF FF") + kTail},
        {"remember with an empty stack", hex("94 5D 2E")},
        {"remember across a mark", hex("5D 28 71 01 65 2E")},
        {"text longer than the file", huge_text_length},
        {"eight-byte length, huge", kHead + hex("8D FF FF FF FF FF FF FF 7F 61") + kTail},
        {"eight-byte length, all ones", kHead + hex("8D FF FF FF FF FF FF FF FF 61") + kTail},
        {"short text past the end", kHead + hex("8C 10 61 62")},
        {"long past the end", kHead + hex("8A 08 01 02")},
        // A long cut short by the end of the input, or of its frame, whose
        // bytes would read as the rest of a list were they not taken.
        {"long past the end, before what ends a list", kHead + hex("8A 03 65 2E")},
        {"long running past its frame", hex("80 04 95 05 00 00 00 00 00 00 00 5D 28 8A 02 65 2E")},
        {"long with negative count", kHead + hex("8B FF FF FF FF 00") + kTail},
        {"long with huge count", kHead + hex("8B FF FF FF 7F 00") + kTail},
        {"long too large",
         kHead + "\x8B" + le4(max_whole_bytes + 1) + std::string(max_whole_bytes + 1, '\x01') + kTail},
        {"frame longer than the file", hex("80 04 95 FF 00 00 00 00 00 00 00 5D 2E")},
        {"frame length all ones", hex("80 04 95 FF FF FF FF FF FF FF FF 5D 2E")},
        {"instruction running past its frame", hex("80 04 95 03 00 00 00 00 00 00 00 5D 28 8C 01 61 65 2E")},
        {"frame inside a frame", hex("80 04 95 0B 00 00 00 00 00 00 00 95 01 00 00 00 00 00 00 00 5D 2E")},
        {"cut inside a number", kHead + hex("4A 01 02")},
        {"cut inside a real", kHead + hex("47 3F F0 00")},
        {"lone continuation byte", kHead + hex("8C 01 80") + kTail},
        {"overlong form", kHead + hex("8C 02 C0 80") + kTail},
        {"encoded surrogate", kHead + hex("8C 03 ED A0 80") + kTail},
        {"beyond U+10FFFF", kHead + hex("8C 04 F4 90 80 80") + kTail},
        {"cut sequence", kHead + hex("8C 02 E2 82") + kTail},
        {"text form surrogate", std::string("(lp0\nV\\ud800\na.")},
        {"text form cut escape", std::string("(lp0\nV\\u12\na.")},
        {"text form beyond U+10FFFF", std::string("(lp0\nV\\U00110000\na.")},
        {"text form line without end", std::string("(lp0\nVabc")},
        {"text form number with leading zero", std::string("(lp0\nI007\na.")},
        {"text form minus zero", std::string("(lp0\nI-0\na.")},
        {"text form number with sign", std::string("(lp0\nI+1\na.")},
        {"text form number with space", std::string("(lp0\nI 1\na.")},
        {"text form real in a whole", std::string("(lp0\nI1.5\na.")},
        {"text form long with junk", std::string("(lp0\nL12aL\na.")},
        {"text form real too large", std::string("(lp0\nF1e400\na.")},
        {"text form real with underscore", std::string("(lp0\nF1_0\na.")},
        {"text form real with junk", std::string("(lp0\nF1.5x\na.")},
        {"text form reference not a number", std::string("(lp0\nVa\npx\na.")},
        {"text form empty reference", std::string("(lp0\nVa\np\na.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first 64 bytes are dumped, because 'long too large' alone carries
        // max_whole_bytes + 1 payload bytes.
        EXPECT_FALSE(decode_exact(c.bytes)) << to_hex(c.bytes.substr(0, 64));
    }
}

// Covers the bounds on mark nesting, on the number of lists and stack items, and on the total
// decoded material. A well-formed batched list of 50000 items must still stay within those bounds.
TEST(HostileInput, DeepAndHugeInputsAreRefused)
{
    // Marks nested beyond the bound.
    EXPECT_FALSE(decode_exact("]" + std::string(max_decoded_marks + 1, '(') + "."));
    // A million lists, and a million marks.
    EXPECT_FALSE(decode_exact(std::string(1000000, ']') + "."));
    EXPECT_FALSE(decode_exact("]" + std::string(1000000, '(') + "."));
    // A million items on the stack.
    std::string many = kHead;
    for (int i = 0; i < 1000000; ++i)
        many += hex("4B 01");
    // Unlike the batched list at the end, all million items sit on the stack at once, waiting for
    // the single append-all in kTail.
    EXPECT_FALSE(decode_exact(many + kTail));
    // One text copied from the memo until the material passes the bound;
    // below the bound the same stream is read.
    const std::size_t mib = 1u << 20;
    // copies(n) puts one 1 MiB text in the list, remembers it in memo slot 1 and then fetches it n
    // times by a short reference. The stream stays just over 1 MiB, while the decoded list holds 1
    // + n texts of 1 MiB each.
    auto copies = [&](int n) {
        std::string s = kHead + "\x58" + le4(mib) + std::string(mib, 'x') + hex("94");
        for (int i = 0; i < n; ++i)
            s += hex("68 01");
        return s + kTail;
    };
    const auto under = decode_exact(copies(12));  // 1 + 1 (memo) + 12 copies = 14 MiB
    ASSERT_TRUE(under);
    // 13 items: the original text plus its 12 copies.
    EXPECT_EQ(under->size(), 13u);
    // Counted the same way, 20 copies make 1 + 1 + 20 = 22 MiB, so the bound on material lies
    // somewhere between 14 and 22 MiB.
    EXPECT_FALSE(decode_exact(copies(20)));
    // A long list in batches, as the reference writer splits it, is fine.
    std::string batches = hex("80 02 5D 71 00");
    // Each batch opens a mark, pushes 1000 items and appends them, so the stack never holds more
    // than 1000 items while the list grows to 50 × 1000 = 50000.
    for (int b = 0; b < 50; ++b) {
        batches += "(";
        for (int i = 0; i < 1000; ++i)
            batches += hex("4B 07");
        batches += "e";
    }
    const auto long_list = decode_exact(batches + ".");
    ASSERT_TRUE(long_list);
    EXPECT_EQ(long_list->size(), 50000u);
}

// A valid file cut at any length from 0 up to one byte short must be refused, never read as a
// shorter list.
TEST(HostileInput, EveryCutOfAValidFileIsRefused)
{
    // No proper prefix holds an end-of-stream instruction, so none is a file.
    std::vector<std::string> files = {
        encode_record(SettingsRecord{}),
        encode_list({text("P\xc3\xb6rt"), whole("123456789012345678901234567890"), whole("-9"), real(2.5), truth(true),
                     text(std::string(300, '.')), whole("-70000")}),
        hex("80 04 95 0A 00 00 00 00 00 00 00 5D 94 28 8C 01 78 94 89 65 2E"),
        std::string("(lp0\nVCOM3\np1\naI22\naL123456789012345678901L\naF1.5\naI01\na."),
    };
    for (const auto& f : files) {
        // The whole file must read first, so each refusal below is caused by the cut and not by
        // the content.
        ASSERT_TRUE(decode_exact(f)) << to_hex(f);
        for (std::size_t n = 0; n < f.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_FALSE(decode_exact(f.substr(0, n)));
        }
    }
}

TEST(HostileInput, SingleByteDamageNeverBreaksTheReader)
{
    // Every byte of the example replaced by every value: the reader either
    // refuses or returns a list it built; under the sanitizers this also
    // checks that no damaged length makes it read beyond the input.
    SettingsRecord r;
    r.port = "COM3";
    // The damage lands in the bytes encode_record itself writes for a record with a set port.
    const std::string file = encode_record(r);
    std::size_t read = 0;
    for (std::size_t pos = 0; pos < file.size(); ++pos) {
        // All file.size() × 256 variants are decoded, including the one where v equals the byte
        // already there, which must simply read.
        for (int v = 0; v < 256; ++v) {
            std::string damaged = file;
            damaged[pos] = static_cast<char>(v);
            if (const auto items = decode_exact(damaged)) {
                ++read;
                // Whatever was read writes again and reads back the same.
                const auto again = decode_list(encode_list(*items));
                ASSERT_TRUE(again);
                // same_items compares reals bit for bit, so a NaN or negative zero produced by the
                // damage must keep its exact bits through the write and second read.
                EXPECT_TRUE(same_items(*items, *again)) << to_hex(damaged);
            }
        }
    }
    EXPECT_GT(read, 0u);  // harmless changes (a different number) still read
}
