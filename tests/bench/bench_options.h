// SPDX-License-Identifier: GPL-3.0-or-later
// The benches' option values: counts and lists of picture sizes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace bench {

// A whole number of 0 or more, the whole text.
inline bool parse_count(const char* text, long& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        return false;
    out = value;
    return true;
}

// Sizes as WxH, separated by commas, each side at least `min_side`.
inline bool parse_sizes(const std::string& text, std::vector<cv::Size>& out, int min_side = 1)
{
    out.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        int w = 0, h = 0;
        char x = 0, rest = 0;
        if (std::sscanf(item.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < min_side || h < min_side)
            return false;
        out.emplace_back(w, h);
    }
    return !out.empty();
}

}  // namespace bench
