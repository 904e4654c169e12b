// SPDX-License-Identifier: GPL-3.0-or-later
// How a hobby servo follows the angle its board holds, and the trail of
// those angles over time: where the servos pointed at any moment since.
// The board holds an angle (its pulse) the moment it says so; the servo
// gets there through a first-order lag, turning no faster than its top
// speed. Plain C++: no Qt, no OpenCV.
#pragma once

#include <deque>

namespace aim {

// A servo's response to the angle its pulse holds: it covers 1 - 1/e of
// the way in `lag` seconds (0: at once), at most `top_speed` degrees a
// second (0: no limit).
struct ServoResponse {
    double lag = 0;
    double top_speed = 0;
    bool operator==(const ServoResponse& other) const { return lag == other.lag && top_speed == other.top_speed; }
};

// Where a servo that was at `from` is `elapsed` seconds later, its pulse
// holding `held` all the while.
double servo_follow(double from, double held, double elapsed, const ServoResponse& response);

struct MountAngles {
    double pan = 90;
    double tilt = 90;
};

// The angles a board held, each from a moment on, and where two servos
// that follow them pointed. Times are seconds on any steady clock.
class ServoTrail {
public:
    explicit ServoTrail(ServoResponse response = {});

    // The board holds `angles` from `time` on (its servos turn from that
    // moment). Times come in order; one earlier than the last counts as
    // the last. The first puts the servos there at rest.
    void hold(double time, MountAngles angles);
    // Where the servos pointed at `time`: a hold counts only after its own
    // time (a picture taken the moment the board holds an angle was taken
    // before the servos could move); up to the first, where the first put
    // them. Nothing held yet: nothing to tell.
    bool empty() const { return holds_.empty(); }
    MountAngles at(double time) const;
    // The angles last held, and since when.
    MountAngles last_held() const;
    double last_time() const;

    // Forgets what no time from `time` on needs.
    void forget_before(double time);
    void clear() { holds_.clear(); }

    // Takes another response: where the servos were is worked out anew
    // from the holds kept.
    void set_response(const ServoResponse& response);
    const ServoResponse& response() const { return response_; }

private:
    struct Hold {
        double time;
        MountAngles held;
        MountAngles from;  // where the servos were at `time`
    };
    MountAngles follow(const Hold& hold, double time) const;

    ServoResponse response_;
    std::deque<Hold> holds_;
};

}  // namespace aim
