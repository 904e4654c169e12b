// SPDX-License-Identifier: GPL-3.0-or-later
// Where the mount pointed when a frame was taken. A camera hands a frame
// over some time after it exposed it, and a servo reaches the angle its
// board holds some time after the board says so: the latest reply is
// ahead of where the picture was seen from, by the camera's delay and the
// servo's lag times the speed of a slew. The board's replies are kept with
// the times they came, and the direction at the frame's exposure (its read
// time less the camera's delay) is worked out from them through a model of
// the servo. Plain C++: no Qt, no OpenCV.
#pragma once

#include <optional>

#include "aim/servo_trail.h"

namespace aim {

// The camera's delay (from exposing a frame to handing it over) and the
// servo's lag behind the angle its board holds (a time constant), seconds.
struct CameraChain {
    double delay = 0;
    double servo_lag = 0;
    bool operator==(const CameraChain& other) const { return delay == other.delay && servo_lag == other.servo_lag; }
    bool ideal() const { return delay == 0 && servo_lag == 0; }
};

class MountPairing {
public:
    // A hobby servo turns at most about this many degrees a second; the
    // model takes it as the top speed of a servo that lags.
    static constexpr double kServoTopSpeed = 600;
    // Replies older than this before the latest are let go.
    static constexpr double kKeptFor = 2.0;
    // How much later than its time a reply counts (reply()).
    static constexpr double kAfterRead = 1e-6;
    // The longest frame period taken from the frames' read times.
    static constexpr double kLongestPeriod = 0.25;

    explicit MountPairing(CameraChain chain = {});

    // Takes another chain; the replies kept are worked out anew.
    void set_chain(CameraChain chain);
    const CameraChain& chain() const { return chain_; }

    // The board replied, at `time`, that it holds these angles.
    void reply(double time, double pan, double tilt);
    // Forgets the replies (a new board, a new connection).
    void clear() { trail_.clear(); }

    // When a frame read at `read_time` was exposed.
    double exposure(double read_time) const { return read_time - chain_.delay; }
    // Where the mount pointed when the frame read at `read_time` was
    // exposed; nothing before the first reply.
    std::optional<MountAngles> at_exposure(double read_time) const;

    // The frame read at `read_time` (times in order, one a frame): where the
    // mount pointed when it was exposed, and how far that may be off on
    // each axis (degrees) were the camera's delay off by a frame period
    // or the servo's lag by a factor of two: how far the mount went within
    // a frame period and a lag either side of the exposure. Nothing
    // before the first reply.
    struct Paired {
        MountAngles at;
        MountAngles doubt;
    };
    std::optional<Paired> pair(double read_time);
    // The frame period, as the frames handed to pair() have come.
    double frame_period() const { return period_; }

private:
    CameraChain chain_;
    ServoTrail trail_;
    double last_read_ = 0;
    int reads_ = 0;  // frames paired, up to 2
    double period_ = 1.0 / 30;
};

}  // namespace aim
