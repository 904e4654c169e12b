// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-calib-table: calibrates the rig's camera open loop (calib_run.h) for
// every resolution the rig offers, fields of view 40, 60 and 90 degrees and
// each axis reversed or not, starting from the wrong inversions, and prints
// what it measured as a Markdown table (docs/benchmarks.md); then the same on a
// camera 0 to 3 frames late with servos lagging 0 to 100 ms, at 30 and 15
// frames a second, with the delay and the lag it measured
// (docs/calibration.md). Exits 1 when any result misses its goal.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "calib_run.h"
#include "vision/opr.h"

int main()
{
    using namespace calib_run;
    if (photo().empty()) {
        std::fprintf(stderr, "zarvo-calib-table: cannot read the test photograph\n");
        return 2;
    }
    std::printf("| camera | field of view | reversed | directions found | field of view measured | error | pan, tilt "
                "pixels per degree (true) | sensitivities pan, tilt | passes |\n");
    std::printf("|---|---:|---|---|---:|---:|---|---|---:|\n");
    int wrong = 0;
    for (const cv::Size& size : rig::supported_resolutions())
        for (const double fov : {40.0, 60.0, 90.0})
            for (const bool pan : {false, true})
                for (const bool tilt : {false, true}) {
                    calib::Setup setup = wide_limits();
                    setup.invert_pan = !pan;
                    setup.invert_tilt = !tilt;
                    const Outcome run = calibrate(on(camera(size, fov, pan, tilt), setup));
                    const char* reversed = pan ? (tilt ? "pan, tilt" : "pan") : (tilt ? "tilt" : "neither");
                    if (!run.calibration->result()) {
                        ++wrong;
                        std::printf("| %dx%d | %.0f | %s | refused: %s | | | | | %d |\n", size.width, size.height, fov,
                                    reversed, run.calibration->refusal().c_str(), run.passes);
                        continue;
                    }
                    const calib::Result& r = *run.calibration->result();
                    const bool right = r.invert_pan == pan && r.invert_tilt == tilt;
                    const double error = 100 * (r.field_of_view - fov) / fov;
                    wrong += !right || std::abs(error) > 5;
                    std::printf("| %dx%d | %.0f | %s | %s | %.2f | %+.2f %% | %.3f, %.3f (%.3f) | %.3f, %.3f | %d |\n",
                                size.width, size.height, fov, reversed, right ? "right" : "WRONG", r.field_of_view,
                                error, r.pan_pixels_per_degree, r.tilt_pixels_per_degree, size.width / fov,
                                r.pan_sensitivity, r.tilt_sensitivity, run.passes);
                }
    std::printf("\nshare of the offset a frame: %.2f\n\n", calib::kShare);

    // Goals: the delay within 15 ms, the lag within 30 % (5 ms for none:
    // the top speed alone takes 3 ms over a step), the field of view
    // within 5 %, the directions right.
    std::printf("| frames a second | camera delay (ms) | servo lag (ms) | delay measured | lag measured | field of "
                "view measured (60) | directions | passes |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---|---:|\n");
    for (const double fps : {30.0, 15.0})
        for (const int frames : {0, 1, 2, 3})
            for (const double lag : {0.0, 50.0, 100.0}) {
                rig::CameraOptions c = camera({960, 540}, 60, true, false);
                c.fps = fps;
                c.delay_ms = 1000.0 * frames / fps;
                c.servo_lag_ms = lag;
                c.servo_speed = 600;
                calib::Setup setup = wide_limits();
                setup.invert_pan = false;
                setup.invert_tilt = true;
                const Outcome run = calibrate(on(c, setup));
                const std::optional<calib::Result>& r = run.calibration->result();
                if (!r || !r->timing) {
                    ++wrong;
                    std::printf("| %.0f | %.1f | %.0f | not measured: %s | | | | %d |\n", fps, c.delay_ms, lag,
                                r ? r->timing_refusal.c_str() : run.calibration->refusal().c_str(), run.passes);
                    continue;
                }
                const double delay = r->timing->delay * 1000, measured_lag = r->timing->lag * 1000;
                const bool right = r->invert_pan && !r->invert_tilt;
                wrong += !right || std::abs(delay - c.delay_ms) > 15 ||
                         std::abs(measured_lag - lag) > std::max(0.3 * lag, 5.0) || std::abs(r->field_of_view - 60) > 3;
                std::printf("| %.0f | %.1f | %.0f | %.1f | %.1f | %.2f | %s | %d |\n", fps, c.delay_ms, lag, delay,
                            measured_lag, r->field_of_view, right ? "right" : "WRONG", run.passes);
            }
    return wrong == 0 ? 0 : 1;
}
