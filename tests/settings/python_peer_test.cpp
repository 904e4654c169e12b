// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file against the reference implementation of its format, the
// Python interpreter's own reader and writer: what we write it reads as the
// same values, what it writes we read as the same values, and our texts of
// reals and console lines are its repr().
#include "settings/number_text.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using namespace settings;
using namespace settings_test;

namespace {

// Prints the list read from each file named on the command line, one line each.
const char* const kPrintFiles = R"(
import pickle, sys
sys.stdout.reconfigure(encoding="utf-8")
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        print(pickle.load(f))
)";

// Checks the settings file against Python's pickle module, run as a child process in a scratch
// directory through run_python. Files written by encode_record and encode_list must print, once
// Python loads them, the same console text that record_repr gives. Files Python writes with
// protocols 0 to 5 must decode to Python's repr, and its other kinds of object must be refused.
// format_real and the console line of texts must equal Python's repr over thousands of values.
// Whenever our reader accepts a damaged file, Python's reader must accept it too and see the same
// list.
std::vector<SettingsRecord> sample_records()
{
    std::vector<SettingsRecord> rs;
    SettingsRecord r;
    r.port = "COM3";
    r.PanSensivity = 1.5;
    rs.push_back(r);

    // Reset to defaults so that no field set for the previous record carries over.
    r = SettingsRecord{};
    r.port = "/dev/ttyUSB0";
    // Comma expressions set two fields per statement; in this record each minimum lies above its
    // maximum.
    r.min_tilt = 80, r.max_tilt = 22, r.InvertTilt = true;
    r.min_pan = 100, r.max_pan = 80, r.InvertPan = true;
    r.TiltSensivity = 0.1, r.PanSensivity = 2.5e-05;
    r.CameraID = 3, r.LED_ON = false;
    rs.push_back(r);

    r = SettingsRecord{};
    r.port = "";
    r.min_tilt = -1, r.max_tilt = -300;
    r.min_pan = 256, r.max_pan = 65536;
    r.TiltSensivity = -0.0, r.PanSensivity = 1e16;
    // -2147483648 is the lowest 32-bit signed value; it is written with LL because the literal
    // 2147483648 alone does not fit an int before negation.
    r.CameraID = -2147483648LL;
    rs.push_back(r);

    r = SettingsRecord{};
    // Holds quotes of both kinds, a backslash, control characters and multibyte UTF-8 sequences,
    // which the console line must escape or keep exactly as Python's repr does.
    r.port = "it's \"COM\" \\ \t\n\x01\x7f caf\xc3\xa9 \xe7\xab\xaf\xe5\x8f\xa3 \xf0\x9f\x98\x80 "
             "\xc2\x85\xc2\xa0\xe2\x80\xa8";
    // The full 64-bit range, at both ends.
    r.min_tilt = std::numeric_limits<long long>::min();
    r.max_tilt = std::numeric_limits<long long>::max();
    // 2147483648 = 2^31 and -2147483649 = -2^31 - 1 sit one step outside the 32-bit signed range,
    // one on each side.
    r.min_pan = 2147483648LL, r.max_pan = -2147483649LL;
    // The smallest positive subnormal and the largest finite double.
    r.TiltSensivity = std::numeric_limits<double>::denorm_min();
    r.PanSensivity = std::numeric_limits<double>::max();
    // 549755813888 = 2^39, more than four bytes need but far below the 64-bit limit.
    r.CameraID = 549755813888LL;
    rs.push_back(r);

    r = SettingsRecord{};
    r.port = std::string(70000, 'p');  // past a 4-byte boundary of short forms
    r.TiltSensivity = 1.0 / 3, r.PanSensivity = 123456.789;
    rs.push_back(r);
    return rs;
}

}  // namespace

TEST(PythonPeer, ReadsOurFilesAsTheSameValues)
{
    ScratchDir dir;
    const auto records = sample_records();
    std::vector<std::string> names;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string bytes = encode_record(records[i]);
        const auto name = dir.file("init" + std::to_string(i) + ".pkl").string();
        write_file(name, bytes);
        names.push_back(name);
        // Decoding our own bytes first makes sure the expected line comes from a successful read
        // by our reader.
        const auto back = decode_list(bytes);
        ASSERT_TRUE(back);
        // Our reading, our console line and the reference's print must agree.
        EXPECT_EQ(record_repr(*back), record_repr(record_items(records[i])));
        expected.push_back(record_repr(*back));
    }
    // Long numbers of every size class, written by the general writer.
    std::vector<Item> big = {whole("1" + std::string(300, '0')), whole("-" + std::string(700, '9')),
                             whole("18446744073709551616"), whole("-18446744073709551617"), text("")};
    {
        const std::string bytes = encode_list(big);
        const auto name = dir.file("big.pkl").string();
        write_file(name, bytes);
        names.push_back(name);
        // Here the expected line comes straight from the list, with no read by our reader in
        // between.
        expected.push_back(record_repr(big));
    }
    // The script prints one list per file in argument order, so lines pair with names by index;
    // the ASSERT_EQ stops the test before indexing if any file failed to print.
    const auto lines = split_lines(run_python(dir, kPrintFiles, names));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << names[i];
}

TEST(PythonPeer, ItsFilesReadAsTheSameValues)
{
    // Lists written with every protocol, numbers of every size, long and
    // non-ASCII texts, a text object stored twice (a memo reference), a list
    // long enough to be written in batches and frames.
    const char* const writer = R"(
import pickle, sys
sys.stdout.reconfigure(encoding="utf-8")
out = sys.argv[1]
shared = "shared text"
lists = [
    ["COM3", 22, 80, 1.0, False, 80, 100, 1.5, False, 0, True],
    ["/dev/ttyACM0", 80, 22, 0.1, True, 100, 80, 2.5e-05, True, 2, False, "extra", 7],
    [2**100, -2**100, 2**63, -2**63 - 1, 2**31, -2**31 - 1, 2**2100, -2**2100, 255, 256, 65535, 65536, -1, -256, 0],
    ["x" * 300, "y" * 70000, "caf\u00e9 \u7aef\u53e3 \U0001F600", "it's", 'a"b', "\\ \t\n\r\x00\x7f\x85\xa0\u2028"],
    [shared, shared, 1, shared],
    list(range(-1200, 1300)),
    [0.1, -0.0, 5e-324, 1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 1e16, 1e-05],
    [],
    [True],
]
for proto in range(0, 6):
    for i, value in enumerate(lists):
        name = "%s/p%d_%d.pkl" % (out, proto, i)
        with open(name, "wb") as f:
            pickle.dump(value, f, protocol=proto)
        print(name)
        print(repr(value))
)";
    ScratchDir dir;
    const auto lines = split_lines(run_python(dir, writer, {dir.path().string()}));
    // Six protocols times nine lists, with a name line and a repr line per file, gives 108 lines.
    ASSERT_EQ(lines.size(), 6u * 9u * 2u);
    // Lines come in pairs: the file's name, then Python's repr of the value it pickled.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        SCOPED_TRACE(lines[i]);
        const auto items = decode_list(read_file(lines[i]));
        ASSERT_TRUE(items);
        EXPECT_EQ(record_repr(*items), lines[i + 1]);
    }
}

// Fifteen values that are not a list of text, whole, real and truth items, each written with
// protocols 0 to 5. They range from dicts, tuples and sets to None, bytes, complex numbers and
// fractions, plus bare values at the top level; every file must be refused.
TEST(PythonPeer, ItsOtherObjectsAreUndecodable)
{
    const char* const writer = R"(
import pickle, sys, collections, fractions
out = sys.argv[1]
values = [
    {"port": "COM3"}, ("COM3", 22), ["COM3", None], ["COM3", [22]], {1, 2}, b"COM3",
    ["COM3", b"x"], ["COM3", 1j], ["COM3", fractions.Fraction(1, 3)], collections.OrderedDict(a=1),
    "COM3", 22, 1.5, True, None,
]
for proto in range(0, 6):
    for i, value in enumerate(values):
        name = "%s/o%d_%d.pkl" % (out, proto, i)
        with open(name, "wb") as f:
            pickle.dump(value, f, protocol=proto)
        print(name)
)";
    ScratchDir dir;
    const auto names = split_lines(run_python(dir, writer, {dir.path().string()}));
    // 6 × 15 = 90 file names, one per line.
    ASSERT_EQ(names.size(), 6u * 15u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_list(read_file(name)));
    }
}

// format_real must print exactly what Python's repr prints for the same bits, over chosen edge
// values, random bit patterns and short decimals.
TEST(PythonPeer, RealTextsAreItsRepr)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  0.1,
                                  0.25,
                                  1.5,
                                  1e-4,
                                  9.999999999999999e-05,
                                  1e-5,
                                  1e15,
                                  9999999999999998.0,
                                  1e16,
                                  1.5e16,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  std::numeric_limits<double>::max(),
                                  1e22,
                                  1e23,
                                  123456789012345678.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // A fixed seed keeps the 3000 random bit patterns, which can be any double, subnormals and
    // NaNs included, the same on every run.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        // memcpy reinterprets the 64 bits as a double without breaking aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    std::uniform_real_distribution<double> everyday(-1000.0, 1000.0);
    std::uniform_int_distribution<int> decimals(0, 8);
    for (int i = 0; i < 2000; ++i) {
        // Values as typed into the panel: short decimals.
        const double scale = std::pow(10.0, decimals(rng));
        values.push_back(std::round(everyday(rng) * scale) / scale);
    }
    std::ostringstream bits_list;
    for (const double v : values) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        // Each double travels as the decimal text of its bits, and the script packs that integer
        // and unpacks it as a double in the same byte order, so Python gets the very same bits.
        bits_list << b << '\n';
    }
    ScratchDir dir;
    write_file(dir.file("bits.txt"), bits_list.str());
    const char* const printer = R"(
import struct, sys
for line in open(sys.argv[1]):
    print(repr(struct.unpack("<d", struct.pack("<Q", int(line)))[0]))
)";
    const auto lines = split_lines(run_python(dir, printer, {dir.file("bits.txt").string()}));
    ASSERT_EQ(lines.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(format_real(values[i]), lines[i]);
}

TEST(PythonPeer, ConsoleLineOfAnyTextIsItsRepr)
{
    // Every ASCII character alone and next to each quote, the Latin-1 range,
    // general punctuation, and assorted characters of other planes.
    std::vector<std::string> texts;
    for (int c = 0; c < 128; ++c) {
        // Each ASCII character is tried alone, followed by a single or a double quote, and between
        // both, so every character meets each choice of enclosing quote.
        const std::string ch(1, static_cast<char>(c));
        texts.push_back(ch);
        texts.push_back(ch + "'");
        texts.push_back(ch + "\"");
        texts.push_back("'" + ch + "\"");
    }
    // Encodes a code point as 1 to 4 bytes of UTF-8; for example 0xE9 gives C3 A9 (0xC0 | 0xE9 >>
    // 6 = C3, 0x80 | 0xE9 & 0x3F = A9). It does not reject surrogates, and the lists below bracket
    // that range with 0xD7FF and 0xE000 without entering it.
    auto utf8 = [](char32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
        }
        return s;
    };
    std::vector<char32_t> points;
    for (char32_t cp = 0x80; cp <= 0x24F; ++cp)
        points.push_back(cp);
    for (char32_t cp = 0x2000; cp <= 0x206F; ++cp)
        points.push_back(cp);
    for (char32_t cp :
         {0x0378, 0x0600, 0x061C, 0x070F, 0x1680,  0x180E,  0x3000,  0x4E2D,  0xD7FF,  0xE000,  0xF8FF,   0xFEFF,
          0xFFF9, 0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x1F600, 0x1D173, 0xE0001, 0xE0100, 0xF0000, 0x10FFFD, 0x10FFFF})
        points.push_back(cp);
    // Code points go eight to a text, each followed by an 'x'.
    for (std::size_t i = 0; i < points.size(); i += 8) {
        std::string s;
        for (std::size_t k = i; k < points.size() && k < i + 8; ++k)
            s += utf8(points[k]) + "x";
        texts.push_back(s);
    }
    std::vector<Item> items;
    for (const auto& t : texts)
        items.push_back(text(t));
    ScratchDir dir;
    const auto name = dir.file("texts.pkl").string();
    // All texts go into one list file; the printer prints repr([t]), a one-element list, matching
    // record_repr of a one-item vector.
    write_file(name, encode_list(items));
    const char* const printer = R"(
import pickle, sys
sys.stdout.reconfigure(encoding="utf-8")
for t in pickle.load(open(sys.argv[1], "rb")):
    print(repr([t]))
)";
    const auto lines = split_lines(run_python(dir, printer, {name}));
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(record_repr({items[i]}), lines[i]) << to_hex(texts[i]);
}

TEST(PythonPeer, WhatWeReadFromDamagedFilesItReadsTheSame)
{
    // Each byte of small valid files replaced by every value. Whenever our
    // reader accepts the result, the reference reader (restricted to plain
    // values) must accept it too and see the same list. Refusing more than
    // the reference does is allowed.
    const char* const seed_writer = R"(
import pickle, sys
small = ["COM3", 2**40, -3, 0.5, True, "\u00e9"]
for proto in (0, 2, 4):
    sys.stdout.write(pickle.dumps(small, protocol=proto).hex() + "\n")
)";
    ScratchDir dir;
    std::vector<std::string> seeds;
    SettingsRecord r;
    r.port = "COM3";
    r.PanSensivity = 1.5;
    seeds.push_back(encode_record(r));
    // Python's small list pickled with protocols 0, 2 and 4 arrives as hex lines, which hex()
    // turns back into bytes.
    for (const auto& line : split_lines(run_python(dir, seed_writer)))
        seeds.push_back(hex(line));
    // Our record plus three Python files.
    ASSERT_EQ(seeds.size(), 4u);

    std::vector<std::string> inputs;
    for (const auto& seed : seeds)
        for (std::size_t pos = 0; pos < seed.size(); ++pos)
            for (int v = 0; v < 256; ++v) {
                std::string damaged = seed;
                damaged[pos] = static_cast<char>(v);
                inputs.push_back(damaged);
            }
    std::ostringstream all;
    for (const auto& in : inputs)
        all << to_hex(in) << '\n';
    write_file(dir.file("inputs.txt"), all.str());

    // "S": skipped (a memo index so large that the reference reader would
    // allocate for it); "E": refused; otherwise the repr of the list.
    const char* const checker = R"(
import io, pickle, pickletools, sys
sys.stdout.reconfigure(encoding="utf-8")
class Plain(pickle.Unpickler):
    def find_class(self, module, name):
        raise pickle.UnpicklingError("no classes")
def answer(data):
    try:
        for op, arg, pos in pickletools.genops(data):
            if op.name in ("PUT", "BINPUT", "LONG_BINPUT") and arg > 10**6:
                return "S"
            if op.name == "STOP":
                break
    except Exception:
        return "E"
    # Read both from a file and from memory; the two differ on damaged
    # frames, and only what both read alike counts as read.
    texts = set()
    for read in (lambda: Plain(io.BytesIO(data)).load(), lambda: pickle.loads(data)):
        try:
            value = read()
        except Exception:
            return "E"
        if type(value) is not list or any(type(x) not in (str, int, float, bool) for x in value):
            return "E"
        texts.add(repr(value))
    return texts.pop() if len(texts) == 1 else "E"
for line in open(sys.argv[1]):
    print(answer(bytes.fromhex(line)))
)";
    const auto answers = split_lines(run_python(dir, checker, {dir.file("inputs.txt").string()}));
    ASSERT_EQ(answers.size(), inputs.size());
    std::size_t agreed = 0, refused_more = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Our reader decides first: an accepted input constrains the reference's answer, while a
        // refused one is only counted when the reference read it.
        const auto ours = decode_list(inputs[i]);
        if (ours) {
            EXPECT_NE(answers[i], "E") << to_hex(inputs[i]);
            if (answers[i] != "S") {
                EXPECT_EQ(record_repr(*ours), answers[i]) << to_hex(inputs[i]);
                ++agreed;
            }
        } else if (answers[i] != "E" && answers[i] != "S") {
            ++refused_more;
        }
    }
    // At least 1000 inputs must be accepted by both readers, so the comparison cannot pass by
    // being empty.
    EXPECT_GT(agreed, 1000u);
    // The counts are stored as test properties, which show in the XML report.
    RecordProperty("accepted_by_both", static_cast<int>(agreed));
    RecordProperty("refused_only_by_us", static_cast<int>(refused_more));
}
