// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's number texts: what parses, and a shown real read back.
#include "app/panel_numbers.h"
#include "settings/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace panel;
using settings::format_real;

// Whole numbers accept spaces and tabs around them, one sign, leading zeros and single underscores
// between digits; the accepted and refused cases put the range at exactly -2147483648 to
// 2147483647.
TEST(PanelNumbers, WholeNumberTexts)
{
    struct Accepted {
        const char* text;
        long long value;
    };
    const Accepted accepted[] = {
        {"0", 0},
        {"42", 42},
        {" \t42\t ", 42},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"0000000000000000000000000042", 42},
        {"1_000", 1000},
        {"1_2_3", 123},
        {"-2147483648", -2147483648LL},
        {"2147483647", 2147483647LL},
        {"-0_002_147_483_648", -2147483648LL},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        const auto v = parse_whole(c.text);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.value);
    }
    // Newline, vertical tab and carriage return are refused even though space and tab are trimmed.
    // A value one past either end of the range is refused, not clamped. Digits and spaces outside
    // ASCII are refused too.
    const char* const rejected[] = {
        "",
        " ",
        "\t",
        "+",
        "-",
        "--1",
        "+-1",
        "1.0",
        "1.",
        "1e3",
        "0x10",
        "1,000",
        "1 2",
        "1__0",
        "_1",
        "1_",
        "_",
        "2147483648",
        "-2147483649",
        "4294967296",
        "99999999999999999999",
        "\n5",
        "5\n",
        "\v5",
        "5\r",
        "\xc2\xa0"
        "5",                 // no-break space
        "\xd9\xa1\xd9\xa2",  // Arabic-Indic digits
        "\xef\xbc\x95",      // fullwidth 5
        "inf",
        "nan",
        "five",
    };
    for (const char* t : rejected) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(parse_whole(t));
    }
    // The length is given as 2, so the NUL is part of the text. A parser that stopped at the first
    // NUL would wrongly accept "5".
    EXPECT_FALSE(parse_whole(std::string("5\0", 2)));
}

// Reals follow the same trimming and underscore rules. A dot may open or close the mantissa, but
// at least one digit is needed. An exponent of any length is accepted if the result is finite;
// results too small to represent become zero.
TEST(PanelNumbers, RealTexts)
{
    struct Accepted {
        std::string text;
        double value;
    };
    const Accepted accepted[] = {
        {"1", 1.0},
        {"1.5", 1.5},
        {" 1.50\t", 1.5},
        {"-.5", -0.5},
        {"+.5e-3", 0.0005},
        {"1.", 1.0},
        {"1e5", 1e5},
        {"1E5", 1e5},
        {"1e+5", 1e5},
        {"007.25", 7.25},
        {"1_000.000_1", 1000.0001},
        {"1e1_0", 1e10},
        {"0.000_000_1e7", 1.0},
        {"0.1", 0.1},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"4.9e-324", 5e-324},
        {"2.4703282292062328e-324", 5e-324},  // just above half the smallest step
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1e-400", 0.0},
        {"0e999999999999999999999", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"0." + std::string(400, '0') + "1e401", 1.0},
        {"1" + std::string(999, '0') + "e-999", 1.0},
        {std::string(500, '0') + "3.5", 3.5},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto v = parse_real(c.text);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.value);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared on its own.
        EXPECT_FALSE(std::signbit(*v) != std::signbit(c.value));
    }
    // -1e-400 underflows to negative zero, which equals 0.0 under ==. Only signbit shows that the
    // minus sign was kept.
    const auto negative_underflow = parse_real("-1e-400");
    ASSERT_TRUE(negative_underflow);
    EXPECT_EQ(*negative_underflow, 0.0);
    EXPECT_TRUE(std::signbit(*negative_underflow));

    // Overflow is refused rather than turned into infinity: 1.7976931348623159e308 rounds past the
    // largest double. The words inf and nan are refused, and so are hex floats, suffixes, commas
    // and inner spaces.
    const char* const rejected[] = {
        "",
        " ",
        ".",
        "-",
        "+.",
        "e5",
        ".e5",
        "1e",
        "1e+",
        "1.e",
        "1ee5",
        "1e5.5",
        "..5",
        "1..5",
        "1_",
        "_1",
        "1__0",
        "1._5",
        "1_.5",
        "1e_5",
        "1e5_",
        "1_e5",
        "inf",
        "-inf",
        "Infinity",
        "nan",
        "NaN",  // words are refused, not only their values
        "1e400",
        "-1e400",
        "1.7976931348623159e308",
        "1"
        "e9999999999999999999999",
        "1.5f",
        "0x1p3",
        "1,5",
        "1 .5",
        "1. 5",
        "- 1",
        "++1",
        "\n1",
        "1\r",
        "1\v",
        "\xc2\xa0"
        "1",         // no-break space
        "\xd9\xa1",  // Arabic-Indic one
    };
    for (const char* t : rejected) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(parse_real(t));
    }
    // As with whole numbers, a NUL within the length must make the text fail.
    EXPECT_FALSE(parse_real(std::string("1\0", 2)));
}

TEST(PanelNumbers, ShownRealsReadBackExactly)
{
    // A loaded sensitivity is shown and then applied again: the text must
    // give back the same double, for any finite value.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> everyday(-10.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        double v;
        // Odd rounds turn random 64-bit patterns into doubles, which reaches subnormals and
        // extreme exponents. Patterns that give infinity or NaN are skipped, since parse_real
        // refuses those words.
        if (i % 2) {
            const std::uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v))
                continue;
        } else {
            v = everyday(rng);
        }
        const std::string shown = format_real(v);
        const auto back = parse_real(shown);
        ASSERT_TRUE(back) << shown;
        // Comparing bytes rather than with == catches a lost sign on zero and any change in the
        // last bit.
        ASSERT_EQ(std::memcmp(&*back, &v, sizeof v), 0) << shown;
    }
}
