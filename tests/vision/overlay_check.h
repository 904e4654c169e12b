// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for checking the aiming overlay in a frame, shared by the vision tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace overlay_check {

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kRed(0, 0, 255);

inline cv::Vec3b at(const cv::Mat& frame, cv::Point p) { return frame.at<cv::Vec3b>(p); }

// Pixels that differ between two frames of the same size and type.
inline std::vector<cv::Point> changed_pixels(const cv::Mat& before, const cv::Mat& after)
{
    std::vector<cv::Point> out;
    for (int y = 0; y < before.rows; ++y)
        for (int x = 0; x < before.cols; ++x)
            if (before.at<cv::Vec3b>(y, x) != after.at<cv::Vec3b>(y, x))
                out.emplace_back(x, y);
    return out;
}

// Describes the first changed pixel that is neither on the cross around `cross`
// (bars of half length 10, thickness 2) nor on the ring of radius `radius`
// around `centre`, nor of `colour`; empty when every change belongs to the overlay.
inline std::string stray_change(const cv::Mat& before, const cv::Mat& after, cv::Point cross, cv::Point centre,
                                int radius, cv::Vec3b colour)
{
    for (const cv::Point& p : changed_pixels(before, after)) {
        const bool on_h_bar = std::abs(p.x - cross.x) <= 11 && std::abs(p.y - cross.y) <= 1;
        const bool on_v_bar = std::abs(p.x - cross.x) <= 1 && std::abs(p.y - cross.y) <= 11;
        const double r = std::hypot(p.x - centre.x, p.y - centre.y);
        const bool on_ring = std::abs(r - radius) <= 2.0;
        if ((!on_h_bar && !on_v_bar && !on_ring) || at(after, p) != colour) {
            return "pixel (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
        }
    }
    return {};
}

}  // namespace overlay_check
