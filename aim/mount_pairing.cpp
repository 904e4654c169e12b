// SPDX-License-Identifier: GPL-3.0-or-later
// The board's replies, paired with the frames.
#include "aim/mount_pairing.h"

#include <algorithm>
#include <cmath>

namespace aim {

namespace {
ServoResponse response_of(const CameraChain& chain)
{
    // A servo that is where its pulse says turns as fast as the board lets it.
    return {chain.servo_lag, chain.servo_lag > 0 ? MountPairing::kServoTopSpeed : 0};
}
}  // namespace

MountPairing::MountPairing(CameraChain chain) : chain_(chain), trail_(response_of(chain)) {}

void MountPairing::set_chain(CameraChain chain)
{
    chain_ = chain;
    trail_.set_response(response_of(chain));
}

void MountPairing::reply(double time, double pan, double tilt)
{
    // The command went out after the pass read its frame, so its reply
    // came after that frame was handed over; on a clock that stands still
    // through a pass (a simulation's) a reply counts as a microsecond
    // later, so that a frame exposed a whole number of frames before it is
    // read was not seen from where the reply of that frame's pass puts the
    // mount.
    trail_.hold(time + kAfterRead, {pan, tilt});
    trail_.forget_before(trail_.last_time() - kKeptFor);
}

std::optional<MountAngles> MountPairing::at_exposure(double read_time) const
{
    if (trail_.empty())
        return std::nullopt;
    return trail_.at(exposure(read_time));
}

std::optional<MountPairing::Paired> MountPairing::pair(double read_time)
{
    // The frame period, smoothed; a gap (a pause, a stall) counts as no
    // more than a quarter second.
    if (reads_ > 0 && read_time > last_read_) {
        const double interval = std::min(read_time - last_read_, kLongestPeriod);
        period_ = reads_ == 1 ? interval : period_ + 0.2 * (interval - period_);
    }
    reads_ = std::min(reads_ + 1, 2);
    last_read_ = read_time;
    if (trail_.empty())
        return std::nullopt;
    const double exposed = exposure(read_time);
    Paired paired{trail_.at(exposed), {0, 0}};
    // A delay off by a frame shifts the moment by a frame period; a lag off
    // by half or by twice puts the servo about a lag's worth of its motion
    // off.
    const double reach = period_ + chain_.servo_lag;
    if (reach <= 0)
        return paired;
    constexpr int kLooks = 8;
    for (int i = -kLooks; i <= kLooks; ++i) {
        const MountAngles then = trail_.at(exposed + reach * i / kLooks);
        paired.doubt.pan = std::max(paired.doubt.pan, std::abs(then.pan - paired.at.pan));
        paired.doubt.tilt = std::max(paired.doubt.tilt, std::abs(then.tilt - paired.at.tilt));
    }
    return paired;
}

}  // namespace aim
