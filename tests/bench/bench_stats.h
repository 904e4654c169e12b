// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics the benchmarks print.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The p-th quantile (0 <= p <= 1) of non-empty samples sorted in ascending
// order: the sample nearest rank p * (n - 1), rounded half up.
inline double percentile(const std::vector<double>& sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5));
    return sorted[i];
}
