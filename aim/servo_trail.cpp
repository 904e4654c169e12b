// SPDX-License-Identifier: GPL-3.0-or-later
// The servo's response and the trail of held angles.
#include "aim/servo_trail.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace aim {

double servo_follow(double from, double held, double elapsed, const ServoResponse& response)
{
    const double lag = std::max(0.0, response.lag), speed = std::max(0.0, response.top_speed);
    if (elapsed < 0)
        return from;
    // With neither a lag nor a top speed the servo is there the moment the
    // board holds the angle; otherwise it sets off from where it was.
    if (lag == 0 && speed == 0)
        return held;
    if (elapsed == 0)
        return from;
    const double gap = held - from, distance = std::abs(gap), sign = gap < 0 ? -1 : 1;
    if (lag == 0)
        return from + sign * std::min(distance, speed * elapsed);
    // The lag alone would turn the servo at gap / lag degrees a second: at
    // the top speed while that is faster, then the lag's own approach.
    double rest = gap, since = elapsed;
    if (speed > 0 && distance > speed * lag) {
        const double at_top_speed = (distance - speed * lag) / speed;
        if (elapsed <= at_top_speed)
            return from + sign * speed * elapsed;
        rest = sign * speed * lag;
        since = elapsed - at_top_speed;
    }
    return held - rest * std::exp(-since / lag);
}

ServoTrail::ServoTrail(ServoResponse response) : response_(response) {}

MountAngles ServoTrail::follow(const Hold& hold, double time) const
{
    const double elapsed = time - hold.time;
    return {servo_follow(hold.from.pan, hold.held.pan, elapsed, response_),
            servo_follow(hold.from.tilt, hold.held.tilt, elapsed, response_)};
}

void ServoTrail::hold(double time, MountAngles angles)
{
    if (holds_.empty()) {
        holds_.push_back({time, angles, angles});
        return;
    }
    const Hold& last = holds_.back();
    if (angles.pan == last.held.pan && angles.tilt == last.held.tilt)
        return;
    time = std::max(time, last.time);
    holds_.push_back({time, angles, follow(last, time)});
}

MountAngles ServoTrail::at(double time) const
{
    if (holds_.empty())
        return {};
    // The last hold from before `time`: the servos set off only after the
    // moment the board holds an angle.
    auto after =
        std::lower_bound(holds_.begin(), holds_.end(), time, [](const Hold& h, double t) { return h.time < t; });
    if (after == holds_.begin())
        return holds_.front().from;
    return follow(*std::prev(after), time);
}

MountAngles ServoTrail::last_held() const { return holds_.empty() ? MountAngles{} : holds_.back().held; }

double ServoTrail::last_time() const { return holds_.empty() ? 0 : holds_.back().time; }

void ServoTrail::forget_before(double time)
{
    // The hold in force at `time` stays, with everything after it.
    while (holds_.size() > 1 && holds_[1].time <= time)
        holds_.pop_front();
}

void ServoTrail::set_response(const ServoResponse& response)
{
    if (response == response_)
        return;
    response_ = response;
    for (std::size_t i = 1; i < holds_.size(); ++i)
        holds_[i].from = follow(holds_[i - 1], holds_[i].time);
}

}  // namespace aim
