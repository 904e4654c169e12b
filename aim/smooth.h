// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth aiming law: aims at where the followed face is, in degrees,
// as a camera operator would. The face's direction is the angle the mount
// held for the frame (behind a late camera and lagging servos, where it
// pointed when the frame was exposed) plus the face's offset turned into
// degrees through the camera's field of view; the aim moves towards it
// with a time constant and a speed cap, never further than the mount has
// yet gone (no wind-up), and holds still while a face at rest stays near
// its framing point (the middle, or with head room above it). It keeps to
// one face (its own choice, or the one picked from outside), and after a
// loss holds, then roams as Classic does, goes home, or goes on holding.
// Plain C++: no Qt, no OpenCV.
#pragma once

#include <deque>
#include <vector>

#include "aim/aim_state.h"

namespace aim {

// What Smooth does once the hold after a loss has run out.
enum class AfterLoss {
    Roam,  // roams between the limits as Classic does
    Home,  // goes to the home direction and waits there
    Hold,  // goes on holding where the face was last seen
};

// Where in the picture the followed face is held.
enum class Framing {
    Centre,    // in the middle
    HeadRoom,  // a sixth of the picture's height above the middle
};
// The framing point's offset from the picture's centre in pixels (+ is
// below), for a picture `height` pixels high: the lock zone is around it.
double framing_offset_y(Framing framing, double height);

// The speed presets: the most degrees a second the aim moves on each axis.
// Fast is the law's own cap, which any hobby servo mount is slower than;
// Normal a brisk pan, a field of view a second; Slow a gentle one.
enum class Speed { Slow, Normal, Fast };
double speed_cap_of(Speed speed);

// The law's constants. The defaults suit any camera and mount; angles are
// servo degrees, times seconds.
struct SmoothSettings {
    // The aim covers 1 - 1/e of the way to the face's direction in this
    // time, whatever the frame rate, up to `speed_cap` degrees a second.
    double time_constant = 0.02;
    double speed_cap = 240;
    // At rest: the command holds still once the face is within
    // `hold_radius` of where it points and moves no faster than
    // `rest_speed`; it moves again only once the face is beyond
    // `release_radius`.
    double hold_radius = 0.6;
    double release_radius = 1.0;
    double rest_speed = 0.4;
    // The whole-degree command changes only once the aim is this much
    // beyond half a degree from it, so that a face near a half degree
    // does not flip it to and fro.
    double command_hysteresis = 0.15;
    // The velocity lead: the face's velocity, fitted over the directions of
    // the last `history` seconds (from `min_history` on), times `lead_time`;
    // none for a face faster than `max_lead_speed`.
    double lead_time = 0.05;
    double history = 0.5;
    double min_history = 0.15;
    double max_lead_speed = 30;
    // The mount counts as at its command within this many degrees.
    double arrive_tolerance = 1.0;
    // The followed face in the next frame: the one nearest its last
    // direction within max(gate_min, gate_share * its width) degrees, whose
    // width is within a factor of `size_ratio` of the followed one's.
    double gate_min = 3;
    double gate_share = 0.6;
    double size_ratio = 1.3;
    // Another face is taken only once the followed one has been missing
    // this long (at once when it is the only face and of the followed one's
    // size: the same person, moved).
    double switch_time = 1.0;
    // After a loss the targets hold this long (Classic's 50 frames at 30
    // frames a second), then AfterLoss applies.
    double hold_time = 50.0 / 30.0;
    AfterLoss after_loss = AfterLoss::Roam;
    Framing framing = Framing::Centre;
    double home_pan = 90;
    double home_tilt = 90;
};

// Where the law is, for the window to show.
enum class SmoothPhase {
    Tracking,  // a face followed
    Holding,   // the face lost, holding where it was last seen
    Roaming,   // the hold over, roaming
    Home,      // the hold over, at or on its way to the home direction
};
const char* smooth_phase_name(SmoothPhase phase);

// A face in a frame: its centre's offset from the frame's centre in pixels
// (+ is right and below), its width in pixels, and whether the window counts
// it as within the lock radius.
struct SeenFace {
    double offset_x = 0;
    double offset_y = 0;
    double width = 0;
    bool locked = false;
};

// One frame as the law sees it: its time (seconds, any steady origin; the
// time it was exposed), the angles the mount held when it was taken, its
// width in pixels, the camera's horizontal field of view (degrees;
// vertically the same degrees a pixel) and the faces in it. Behind a late
// camera and lagging servos (seconds), the angles held are where the mount
// is reckoned to have pointed when the frame was exposed (MountPairing).
struct SmoothFrame {
    double time = 0;
    double held_pan = 90;
    double held_tilt = 90;
    double frame_width = 640;
    double frame_height = 480;
    double field_of_view = 60;
    double camera_delay = 0;
    double servo_lag = 0;
    // How far the angles held may be off (degrees), were the camera's delay
    // off by a frame period or the servo's lag by a factor of two
    // (MountPairing::pair): the face's direction moves the aim only by
    // what it moves beyond that.
    double held_doubt_pan = 0;
    double held_doubt_tilt = 0;
    std::vector<SeenFace> faces;
};

class SmoothLaw {
public:
    explicit SmoothLaw(SmoothSettings settings = {});

    // One frame: moves the state's targets (to whole degrees) and sets its
    // face_detected and target_locked. Returns the index of the face
    // followed in `frame.faces`, or -1.
    int step(AimState& s, const SmoothFrame& frame, const RandomSource& random);

    // Forgets the face and the motion: the next frame starts afresh.
    void reset();

    // Follows face `index` of the frame last stepped from the next frame on
    // (as a followed face, through the same gate and switch rules); -1, or
    // an index that frame has no face for, gives the choice back: the next
    // frame takes the face nearest the aim, as at the start.
    void follow(int index);
    // Follows a face seen as `face` from where the frame last stepped was
    // taken (one a finder saw a few frames before, say).
    void follow(const SeenFace& face);
    // Whether the face followed is one picked through follow(), until the
    // law takes another itself.
    bool picked() const { return picked_; }
    // How many faces the frame last stepped held.
    int faces_seen() const { return static_cast<int>(last_faces_.size()); }

    SmoothPhase phase() const { return phase_; }
    const SmoothSettings& settings() const { return settings_; }
    // New settings from the next frame on; the face and the motion are kept.
    void set_settings(const SmoothSettings& settings) { settings_ = settings; }

private:
    struct Sample {
        double time, pan, tilt;
    };
    struct Seen {
        double pan, tilt, width;  // degrees
    };
    struct Axis {
        double aim = 90;        // where the law aims, before the command's whole degrees
        double reference = 90;  // how far the aim may go while the mount slews
    };
    void track(AimState& s, const SmoothFrame& frame, double pan, double tilt, double dt);
    void lose(AimState& s, const RandomSource& random, double dt);
    void fit_velocity(double* pan, double* tilt) const;

    SmoothSettings settings_;
    SmoothPhase phase_ = SmoothPhase::Holding;  // no face yet
    bool started_ = false;
    double last_time_ = 0;
    // The face followed: its last direction and width (degrees), how long
    // it has been missing, and its recent directions.
    bool following_ = false;
    bool picked_ = false;
    std::vector<Seen> last_faces_;  // the directions of the last frame's faces
    // How the last frame's pixels turn into directions.
    double last_held_pan_ = 90, last_held_tilt_ = 90, last_per_pixel_ = 60.0 / 640;
    double last_pan_sign_ = 1, last_tilt_sign_ = 1;
    void follow_direction(const Seen& face);
    double face_pan_ = 0, face_tilt_ = 0, face_width_ = 0;
    double missing_ = 0;
    std::deque<Sample> history_;
    bool settled_ = false;
    // Where the face is taken to be, within the doubt of each frame.
    bool anchored_ = false;
    double anchor_pan_ = 0, anchor_tilt_ = 0;
    Axis pan_, tilt_;
    // The targets this law last left; others found there were set from
    // outside (roaming, the pointer), and the aim starts from them.
    double left_pan_ = -1e9, left_tilt_ = -1e9;
};

}  // namespace aim
