// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration run open loop on the rig's camera, for the tests and for
// the table of measurements: a mount model that slews its servos towards
// the targets a few degrees a pass, as the board simulator does, and
// reports the angles it holds.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "calib/calibration.h"
#include "tools/rig/rig.h"

namespace calib_run {

inline const cv::Mat& photo()
{
    static const cv::Mat face = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
    return face;
}

// The servos of the mount: whole degrees, moving towards the truncated
// target by at most `rate` degrees a pass.
struct Mount {
    calib::Angles held;
    int rate = 3;
    bool follows = true;  // false: the board never moves its servos
    void command(calib::Angles target)
    {
        if (!follows)
            return;
        const auto toward = [this](double at, double to) {
            to = std::trunc(to);
            return at + std::clamp(to - at, double(-rate), double(rate));
        };
        held.pan = toward(held.pan, target.pan);
        held.tilt = toward(held.tilt, target.tilt);
    }
};

// How the camera turns for the servos' angles, before the rig's own
// reversal and swap: the identity, or a servo with a fault.
using Linkage = std::function<rig::Direction(rig::Direction servo)>;

struct Outcome {
    std::unique_ptr<calib::Calibration> calibration;
    int passes = 0;
    bool within_limits = true;  // every target and every held angle
    calib::Angles end;          // where the mount holds at the end
    std::string statuses;       // each new status line, in turn
};

// The person standing where the demo's person starts.
inline rig::PathOptions still()
{
    rig::PathOptions path;
    path.kind = rig::PathKind::Still;
    return path;
}

struct RunSetup {
    rig::CameraOptions camera;
    calib::Setup setup;
    rig::PathOptions path = still();
    Linkage linkage;
    bool board_follows = true;
    int cancel_after = -1;  // passes; -1: never
    int pictures = -1;      // passes with a picture before the camera gives none; -1: all
    // The window paused this long (seconds) after `pause_after` passes:
    // the frames' times jump, the rig stands still meanwhile.
    int pause_after = -1;
    double pause_seconds = 0;
    // The camera late for a moment on a step after an axis's first: once
    // the targets first turn pan its large move away from the start, the
    // camera hands over the picture before it again for this many passes.
    int hiccup_passes = 0;
};

inline rig::CameraOptions camera(cv::Size resolution, double fov, bool reversed_pan = false, bool reversed_tilt = false)
{
    rig::CameraOptions c;
    c.resolution = resolution;
    c.field_of_view = fov;
    c.wait_for_frame = false;
    c.reversed_pan = reversed_pan;
    c.reversed_tilt = reversed_tilt;
    return c;
}

inline calib::Setup wide_limits(calib::Angles start = {90, 90})
{
    calib::Setup s;
    s.start = start;
    s.pan_limit_a = 30;
    s.pan_limit_b = 150;
    s.tilt_limit_a = 45;
    s.tilt_limit_b = 135;
    return s;
}

inline RunSetup on(const rig::CameraOptions& c, const calib::Setup& s)
{
    RunSetup rs;
    rs.camera = c;
    rs.setup = s;
    return rs;
}

inline bool within(double angle, int a, int b) { return angle >= std::min(a, b) && angle <= std::max(a, b); }

inline Outcome calibrate(const RunSetup& rs)
{
    Outcome run;
    auto mount = std::make_shared<Mount>();
    mount->held = {std::trunc(rs.setup.start.pan), std::trunc(rs.setup.start.tilt)};
    mount->follows = rs.board_follows;
    const Linkage linkage = rs.linkage;
    auto world = std::make_shared<rig::Rig>(rs.camera, rs.path, photo(), [mount, linkage] {
        const rig::Direction servo{mount->held.pan, mount->held.tilt};
        return linkage ? linkage(servo) : servo;
    });
    run.calibration = std::make_unique<calib::Calibration>(rs.setup);
    const calib::Setup& s = rs.setup;
    const auto check = [&](calib::Angles a) {
        const bool at_start = a.pan == s.start.pan && a.tilt == s.start.tilt;
        if (!at_start &&
            !(within(a.pan, s.pan_limit_a, s.pan_limit_b) && within(a.tilt, s.tilt_limit_a, s.tilt_limit_b)))
            run.within_limits = false;
    };
    std::string last_status;
    // The board replies to each pass's command as soon as the pass sends it,
    // right after its frame.
    calib::Reply reply{mount->held, 0};
    cv::Mat before_hiccup;
    int hiccup_left = -1;  // not yet begun
    while (run.calibration->running() && run.passes < 2000) {
        cv::Mat frame = world->take_picture();
        if (hiccup_left > 0) {
            frame = before_hiccup.clone();
            --hiccup_left;
        }
        before_hiccup = frame;
        if (rs.pictures >= 0 && run.passes >= rs.pictures)
            frame.release();
        if (run.passes == rs.cancel_after)
            run.calibration->cancel();
        const double paused = rs.pause_after >= 0 && run.passes >= rs.pause_after ? rs.pause_seconds : 0;
        const double now = world->last_shot().time + paused;
        const calib::Step step = run.calibration->step(frame, now, reply);
        if (step.status != last_status && !step.status.empty())
            run.statuses += step.status + "\n";
        last_status = step.status;
        check(step.targets);
        if (hiccup_left < 0 && rs.hiccup_passes > 0 &&
            std::abs(step.targets.pan - s.start.pan) >= calib::Calibration::kLargeMove)
            hiccup_left = rs.hiccup_passes;
        mount->command(step.targets);
        check(mount->held);
        reply = {mount->held, now + 1e-6};
        ++run.passes;
    }
    // After the end the targets are the start's; a mount still on its way
    // (a cancel) gets there.
    for (int i = 0; i < 100; ++i) {
        mount->command(run.calibration->step(cv::Mat(), reply.time, reply).targets);
        reply.held = mount->held;
    }
    run.end = mount->held;
    return run;
}

}  // namespace calib_run
