// SPDX-License-Identifier: GPL-3.0-or-later
// The delay and the lag that explain a calibration's moves, by search: the
// model is cheap to evaluate, the two unknowns are bounded, and a search
// finds the flat valley that a servo faster than the frames leaves (where
// a descent would stop anywhere in it). For each pair the pixels per
// degree that fit best, and the speed of anything moving on its own, follow
// by least squares.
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
// Fits whose cost lies within this many times the noise of one frame
// (the best fit's cost per frame) of the best are alike: the frames cannot
// tell them apart, where the best owes its lead to the noise.
constexpr double kAlike = 4;
// A lag's approach is complete after this many time constants (e^-40).
constexpr double kComplete = 40;

struct Choice {
    double delay = 0, lag = 0, cost = std::numeric_limits<double>::infinity();
    std::vector<double> ppd;
    double degrees_squared = 0;  // the cost in degrees
};

Choice evaluate(const std::vector<AxisTrace>& axes, double delay, double lag)
{
    Choice c{delay, lag, 0, {}, 0};
    for (const AxisTrace& axis : axes) {
        // The shifts are the pixels per degree times the model's angles,
        // and whatever moves in the picture on its own at a steady speed
        // (someone walking past) times the time since the picture they
        // are measured from: the best pair by least squares, and what is
        // left.
        double mm = 0, mt = 0, tt = 0, ym = 0, yt = 0, yy = 0;
        for (const ShiftSeen& frame : axis.seen) {
            const double m =
                followed_angle(axis, lag, frame.time - delay) - followed_angle(axis, lag, frame.since - delay);
            const double t = frame.time - frame.since;
            mm += m * m;
            mt += m * t;
            tt += t * t;
            ym += frame.pixels * m;
            yt += frame.pixels * t;
            yy += frame.pixels * frame.pixels;
        }
        const double det = mm * tt - mt * mt;
        double ppd = 0, speed = 0;
        if (det > 1e-12 * mm * tt) {
            ppd = (ym * tt - yt * mt) / det;
            speed = (yt * mm - ym * mt) / det;
        } else if (mm > 0) {
            ppd = ym / mm;
        }
        const double left = std::max(0.0, yy - ppd * ym - speed * yt);
        c.cost += left;
        c.degrees_squared += ppd != 0 ? left / (ppd * ppd) : yy;
        c.ppd.push_back(ppd);
    }
    return c;
}

// Over the grid of `step` from the lows to the highs: the smallest delay
// plus lag among the fits alike to the best.
Choice search(const std::vector<AxisTrace>& axes, double delay_low, double delay_high, double lag_low, double lag_high,
              double step, std::size_t frames)
{
    std::vector<Choice> fits;
    double best = std::numeric_limits<double>::infinity();
    const int delays = static_cast<int>(std::floor((delay_high - delay_low) / step + 1e-9));
    const int lags = static_cast<int>(std::floor((lag_high - lag_low) / step + 1e-9));
    for (int i = 0; i <= delays; ++i)
        for (int j = 0; j <= lags; ++j) {
            fits.push_back(evaluate(axes, delay_low + i * step, lag_low + j * step));
            best = std::min(best, fits.back().cost);
        }
    const Choice* chosen = nullptr;
    for (const Choice& fit : fits)
        if (fit.cost <= best * (1 + kAlike / static_cast<double>(frames)) + 1e-12 &&
            (!chosen || fit.delay + fit.lag < chosen->delay + chosen->lag - 1e-12))
            chosen = &fit;
    return *chosen;
}

}  // namespace

double followed_angle(const AxisTrace& axis, double lag, double t)
{
    double angle = axis.rest, before = axis.rest;
    for (const TimedValue& held : axis.held) {
        const double since = t - held.time;
        if (since <= 0)
            break;
        angle += (held.value - before) * (lag > 0 && since < kComplete * lag ? 1 - std::exp(-since / lag) : 1.0);
        before = held.value;
    }
    return angle;
}

std::optional<TimingFit> fit_timing(const std::vector<AxisTrace>& axes, double most_delay, double most_lag)
{
    std::size_t frames = 0;
    bool followed = false;
    for (const AxisTrace& axis : axes) {
        frames += axis.seen.size();
        if (!axis.held.empty())
            followed = followed || std::any_of(axis.seen.begin(), axis.seen.end(), [&](const ShiftSeen& frame) {
                           return frame.time > axis.held.front().time;
                       });
    }
    if (!followed)
        return std::nullopt;
    const Choice coarse = search(axes, 0, most_delay, 0, most_lag, kCoarseStep, frames);
    const auto low = [](double at) { return std::max(0.0, at - kCoarseStep); };
    const Choice fine = search(axes, low(coarse.delay), std::min(most_delay, coarse.delay + kCoarseStep),
                               low(coarse.lag), std::min(most_lag, coarse.lag + kCoarseStep), kFineStep, frames);
    return TimingFit{fine.delay, fine.lag, std::sqrt(fine.degrees_squared / static_cast<double>(frames)), fine.ppd};
}

}  // namespace calib
