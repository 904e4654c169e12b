// SPDX-License-Identifier: GPL-3.0-or-later
// Footage of a head that turns and tilts, made from the test photograph:
// the rig's empty room with the photograph rolled up to 35 degrees either
// way and squeezed across (to 55 % of its width) as a head turning away,
// drifting about, with a cut to the empty room at the end of every shot.
// The frontal-face cascade loses such a face on many frames. Frame n is the
// same pixels on every run.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/rig/rig.h"

namespace zarvo_test {

// Every kShot frames the last kEmpty are the empty room, and the face
// comes back elsewhere.
class TurningFace {
public:
    static constexpr int kShot = 90, kEmpty = 15;

    TurningFace(cv::Size size, const cv::Mat& photo) : size_(size), photo_(photo)
    {
        const rig::Scene scene(size.width / 60.0, size, photo);
        room_ = scene.render({90, 90}, std::nullopt);
        // A soft oval over the head and shoulders, so no rectangle's edge shows.
        mask_ = cv::Mat(photo.size(), CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask_, cv::Point(photo.cols / 2, photo.rows / 2), cv::Size(photo.cols / 2 - 4, photo.rows / 2 - 4),
                    0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::GaussianBlur(mask_, mask_, cv::Size(9, 9), 0);
    }

    static bool shows_face(long n) { return n % kShot < kShot - kEmpty; }
    double roll(long n) const { return 35 * std::sin(2 * M_PI * n / 120.0); }
    double squeeze(long n) const { return 0.55 + 0.45 * std::abs(std::cos(2 * M_PI * n / 150.0)); }

    cv::Mat frame(long n) const
    {
        cv::Mat picture = room_.clone();
        if (!shows_face(n))
            return picture;
        const long shot = n / kShot;
        const double scale = size_.height / 540.0 * (0.9 + 0.15 * ((shot * 7) % 3));
        const cv::Point2d place(size_.width * (0.3 + 0.4 * ((shot * 5) % 4) / 3.0) + 20 * std::sin(n / 9.0),
                                size_.height * 0.5 + 10 * std::sin(n / 13.0));
        // Squeezed across about the photograph's middle, then rolled and
        // scaled about it, its middle at `place`.
        const cv::Point2f middle(photo_.cols / 2.f, photo_.rows / 2.f);
        cv::Mat m = cv::getRotationMatrix2D(middle, roll(n), scale);
        m.col(0) *= squeeze(n);
        const cv::Mat moved_middle = m * (cv::Mat_<double>(3, 1) << middle.x, middle.y, 1);
        m.at<double>(0, 2) += place.x - moved_middle.at<double>(0);
        m.at<double>(1, 2) += place.y - moved_middle.at<double>(1);
        cv::Mat face, weight;
        cv::warpAffine(photo_, face, m, size_);
        cv::warpAffine(mask_, weight, m, size_);
        cv::Mat w;
        weight.convertTo(w, CV_32F, 1 / 255.0);
        cv::Mat w3;
        cv::cvtColor(w, w3, cv::COLOR_GRAY2BGR);
        cv::Mat a, b;
        face.convertTo(a, CV_32FC3);
        picture.convertTo(b, CV_32FC3);
        cv::Mat blended = a.mul(w3) + b.mul(cv::Scalar::all(1) - w3);
        blended.convertTo(picture, CV_8UC3);
        return picture;
    }

private:
    cv::Size size_;
    cv::Mat photo_, room_, mask_;
};

// A finder over the footage, counted as its goals count: the frames that
// show the face from the first one the finder finds after each cut, and
// the empty ones; beside it, on such frames as the caller asks it about,
// the detector.
class TurningTally {
public:
    long shown = 0;             // frames with the face, once followed
    long found = 0;             // of those, found by the finder
    long asked = 0;             // of those, frames the detector was run on
    long detector = 0;          // of those, found by the detector
    long alone = 0;             // of those, found by the finder alone
    long empty = 0, clear = 0;  // empty frames, and those with no face reported
    std::string missed;         // the frames the finder missed

    // Frame n: whether the finder found a face. True when the frame counts
    // (it shows the face, once followed): then the caller may say what the
    // detector found on it.
    bool add(long n, bool found_face)
    {
        last_found_ = found_face;
        if (!TurningFace::shows_face(n)) {
            following_ = false;
            ++empty;
            clear += !found_face;
            return false;
        }
        following_ = following_ || found_face;
        if (!following_)
            return false;
        ++shown;
        found += found_face;
        if (!found_face)
            missed += " " + std::to_string(n);
        return true;
    }
    void detector_found(bool by_detector)
    {
        ++asked;
        detector += by_detector;
        alone += last_found_ && !by_detector;
    }

private:
    bool following_ = false, last_found_ = false;
};

}  // namespace zarvo_test
