// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of the Smooth profile's rig tests: the window on the rig and
// the board simulator (or the emulated firmware), pass by pass, each pass
// traced for a failing test's output, and the measures they share.
#pragma once

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QFile>

#include <gtest/gtest.h>

#include "console.h"
#include "loop_driver.h"
#include "rig_support.h"
#include "slew_floor.h"
#include "vision/neural_face.h"
#include "work_dir.h"

namespace rig_test {

constexpr int kLockRadius = 40;  // the window's, in camera pixels

// How far the camera points from the face (degrees).
inline double error_of(const rig_loop::Pass& p)
{
    return std::hypot(p.shot.camera.pan - p.shot.face->pan, p.shot.camera.tilt - p.shot.face->tilt);
}

class RigSmooth : public ::testing::Test {
protected:
    zarvo_test::WorkDir work;
    zarvo_test::QuietConsole quiet;
    std::unique_ptr<rig_loop::Loop> loop;
    std::ostringstream trace;

    void SetUp() override
    {
        ASSERT_TRUE(work.ready());
        ASSERT_FALSE(photo().empty());
        ASSERT_NO_FATAL_FAILURE(load_cascade());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "the passes:\n" << trace.str();
    }
    void start(rig_loop::Setup setup)
    {
        setup.profile = "Smooth";
        if (setup.finder == "Neural") {
            // The neural finder's model, where the setup fetched it.
            const QString model = QString::fromUtf8(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;
            if (!QFile::exists(model))
                GTEST_SKIP() << "no model at " << model.toStdString() << " (scripts/setup.sh fetches it)";
            const QString here = work.path(opr::kFaceModelFile);
            ASSERT_TRUE(QFile::exists(here) || QFile::copy(model, here));
        }
        std::string error;
        loop = std::make_unique<rig_loop::Loop>(setup, photo(), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(loop->app->tracking_profile(), App::TrackingProfile::Smooth);
        ASSERT_EQ(loop->app->face_finder(),
                  setup.finder == "Neural" ? App::FaceFinder::Neural : App::FaceFinder::Cascade);
    }
    rig_loop::Pass pass()
    {
        rig_loop::Pass p = loop->pass();
        trace << rig_loop::trace_line(p);
        return p;
    }
    std::vector<rig_loop::Pass> passes(int n)
    {
        std::vector<rig_loop::Pass> run;
        for (int i = 0; i < n; ++i)
            run.push_back(pass());
        return run;
    }
    double ppd() const { return loop->world->pixels_per_degree(); }
    double lock_degrees() const { return kLockRadius / ppd(); }
    // Passes until the first locked one, at most `limit`; the count of passes
    // taken (the locked one included), or -1.
    int frames_until_locked(int limit)
    {
        for (int n = 1; n <= limit; ++n)
            if (pass().locked())
                return n;
        return -1;
    }
    // The camera of `camera` in real time on the emulated board, a face
    // 200 pixels right: the lock within the firmware's slew floor and
    // `beyond` frames (and one for the machine), then locked.
    void lock_and_hold(rig::CameraOptions camera, double beyond)
    {
        rig_loop::Setup setup;
        setup.emulator = true;
        setup.camera = camera;
        setup.camera.wait_for_frame = true;
        const double ppd = setup.camera.resolution.width / setup.camera.field_of_view;
        const rig::Direction face{90 + 200 / ppd, 90};
        setup.path = still_at(face.pan, face.tilt);
        ASSERT_NO_FATAL_FAILURE(start(setup));
        const double per_frame = 2.0 / 0.020 / setup.camera.fps;
        const int floor = slew_floor({90, 90}, face, per_frame, lock_degrees());
        const int locked = frames_until_locked(floor + 30);
        RecordProperty("slew_floor", floor);
        RecordProperty("lock_frames", locked);
        ASSERT_GE(locked, 1) << "no lock";
        // And a frame for the machine: on a loaded one a reply of the board's
        // that comes late makes the mount seem behind where the picture was
        // taken from, and the law then aims a frame short.
        EXPECT_LE(locked, floor + beyond + 1) << "the slew floor is " << floor;
        // In real time a pass that misses its frame's time on a loaded machine
        // may see the face a moment off centre; one or two such passes are the
        // machine's, more are the law's.
        int unlocked = 0;
        std::string which;
        for (const rig_loop::Pass& p : passes(30)) {
            if (!p.locked()) {
                ++unlocked;
                which += " " + std::to_string(p.shot.frame);
            }
        }
        EXPECT_LE(unlocked, 2) << "unlocked after the lock at frames" << which;
    }
    // On a moving face: locked within `lock_within` passes, `settle` more,
    // then the RMS error over `frames` passes that all find the face.
    void rms_on_the_moving_face(int lock_within, int settle, int frames, double* rms)
    {
        ASSERT_GE(frames_until_locked(lock_within), 1);
        passes(settle);
        double sum = 0;
        const std::vector<rig_loop::Pass> run = passes(frames);
        for (const rig_loop::Pass& p : run) {
            ASSERT_TRUE(p.found) << "frame " << p.shot.frame;
            sum += error_of(p) * error_of(p);
        }
        *rms = std::sqrt(sum / run.size());
        RecordProperty("rms_millidegrees", static_cast<int>(1000 * *rms));
    }
};

}  // namespace rig_test
