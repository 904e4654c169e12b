// SPDX-License-Identifier: GPL-3.0-or-later
// The delay and the lag that explain a calibration's moves, by search: the
// model is cheap to evaluate, the two unknowns are bounded, and a search
// finds the flat valley that a servo faster than the frames leaves (where
// a descent would stop anywhere in it).
#include "calib/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calib {

namespace {

// The search's grid: coarse over the whole range, then fine around the
// coarse choice.
constexpr double kCoarseStep = 0.005;
constexpr double kFineStep = 0.00025;
// Fits this close to the best are alike: the frames cannot tell them apart.
constexpr double kAlike = 1e-3;

double cost(const std::vector<MoveTrace>& moves, double delay, double lag)
{
    double sum = 0;
    for (const MoveTrace& move : moves)
        for (const TimedValue& frame : move.seen) {
            const double e = frame.value - (followed_angle(move, lag, frame.time - delay) - move.from);
            sum += e * e;
        }
    return sum;
}

struct Choice {
    double delay, lag, cost;
};

// Over the grid of `step` from the lows to the highs: the smallest delay
// plus lag among the fits alike to the best.
Choice search(const std::vector<MoveTrace>& moves, double delay_low, double delay_high, double lag_low,
              double lag_high, double step)
{
    std::vector<Choice> fits;
    double best = std::numeric_limits<double>::infinity();
    const int delays = static_cast<int>(std::floor((delay_high - delay_low) / step + 1e-9));
    const int lags = static_cast<int>(std::floor((lag_high - lag_low) / step + 1e-9));
    for (int i = 0; i <= delays; ++i)
        for (int j = 0; j <= lags; ++j) {
            const double delay = delay_low + i * step, lag = lag_low + j * step;
            const double c = cost(moves, delay, lag);
            best = std::min(best, c);
            fits.push_back({delay, lag, c});
        }
    Choice chosen{delay_low, lag_low, std::numeric_limits<double>::infinity()};
    for (const Choice& fit : fits)
        if (fit.cost <= best * (1 + kAlike) + 1e-12 && fit.delay + fit.lag < chosen.delay + chosen.lag + 1e-12)
            chosen = fit;
    return chosen;
}

}  // namespace

double followed_angle(const MoveTrace& move, double lag, double t)
{
    double angle = move.from, before = move.from;
    for (const TimedValue& held : move.held) {
        const double since = t - held.time;
        if (since > 0)
            angle += (held.value - before) * (lag > 0 ? 1 - std::exp(-since / lag) : 1.0);
        before = held.value;
    }
    return angle;
}

std::optional<TimingFit> fit_timing(const std::vector<MoveTrace>& moves, double most_delay, double most_lag)
{
    std::size_t frames = 0;
    bool followed = false;
    for (const MoveTrace& move : moves) {
        frames += move.seen.size();
        if (!move.held.empty())
            followed = followed || std::any_of(move.seen.begin(), move.seen.end(), [&](const TimedValue& frame) {
                           return frame.time > move.held.front().time;
                       });
    }
    if (!followed)
        return std::nullopt;
    const Choice coarse = search(moves, 0, most_delay, 0, most_lag, kCoarseStep);
    const auto low = [](double at) { return std::max(0.0, at - kCoarseStep); };
    const Choice fine = search(moves, low(coarse.delay), std::min(most_delay, coarse.delay + kCoarseStep),
                               low(coarse.lag), std::min(most_lag, coarse.lag + kCoarseStep), kFineStep);
    return TimingFit{fine.delay, fine.lag, std::sqrt(fine.cost / static_cast<double>(frames))};
}

}  // namespace calib
