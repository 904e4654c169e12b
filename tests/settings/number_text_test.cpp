// SPDX-License-Identifier: GPL-3.0-or-later
// The shortest text of a real, as the settings file's items show it.
#include "settings/number_text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace settings;

// Checks format_real against a table of doubles and the exact text each must give. The fixed form,
// with at least one digit after the point, covers 1e-4 up to just below 1e16; outside that range
// the exponent form has at least two exponent digits. The table also covers both zeros, the
// smallest subnormal, the largest finite value, the infinities and NaN.
TEST(RealText, RealsShowInShortestForm)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.25, "0.25"},
        {-5.0, "-5.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-05"},
        {2.5e-05, "2.5e-05"},
        {9.999999999999999e-05, "9.999999999999999e-05"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {-1.5e16, "-1.5e+16"},
        {1e100, "1e+100"},
        {1.234e-100, "1.234e-100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        // Comparing texts rather than doubles lets the NaN and -0.0 cases be checked, which == on
        // the values could not match or tell apart.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_real(c.value), c.text);
    }
}
