// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-calib-table: calibrates the rig's camera open loop (calib_run.h) for
// every resolution the rig offers, fields of view 40, 60 and 90 degrees and
// each axis reversed or not, starting from the wrong inversions, and prints
// what it measured as a Markdown table (the README's).
#include <cmath>
#include <cstdio>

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
    std::printf("\nshare of the offset a frame: %.2f\n", calib::kShare);
    return wrong == 0 ? 0 : 1;
}
