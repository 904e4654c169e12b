// SPDX-License-Identifier: GPL-3.0-or-later
// Frames of the rig's room seen by a still camera, with a person whose face
// moves as people do: it sways and nods by a few pixels a frame, is suddenly
// somewhere else every 93 frames and leaves the picture for a second once in
// a while. For the face finders' bench and tests; frame n is the same pixels
// on every run (fixed paths, fixed noise seed, noise drawn in frame order).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/rig/rig.h"
#include "vision/opr.h"

namespace zarvo_test {

class MovingFace {
public:
    static constexpr double kFps = 30;
    static constexpr double kFieldOfView = 60;   // degrees across, as the rig's camera
    static constexpr double kCameraNoise = 2.0;  // grey levels, as the rig's camera
    static constexpr long kCycle = 600;          // frames before the path repeats

    MovingFace(cv::Size size, const cv::Mat& face_photo)
        : size_(size), scene_(std::make_unique<rig::Scene>(size.width / kFieldOfView, size, face_photo))
    {
        noise_.create(size.height + kSlack, size.width + kSlack, CV_16SC3);
        noise_rng_.fill(noise_, cv::RNG::NORMAL, 0, kCameraNoise);
    }

    // Where the face is at frame `n`, or nothing while the person is out of
    // the picture: between jumps the face sways sideways and nods, at most
    // about 0.2 degrees a frame; frames 520 to 549 of every 600 nobody is
    // there.
    static std::optional<rig::Direction> face_at(long n)
    {
        static const rig::Direction kPlaces[] = {{-3, 2}, {12, -3}, {-14, 1}, {4, 4}, {16, 0}, {-8, -2}};
        const long cycle = n % kCycle;
        if (cycle >= 520 && cycle < 550)
            return std::nullopt;
        const rig::Direction place = kPlaces[(n / 93) % (sizeof kPlaces / sizeof kPlaces[0])];
        const double t = n / kFps;
        return rig::Direction{kLook.pan + place.pan + 5 * std::sin(2 * M_PI * t / 8) +
                                  0.6 * std::sin(2 * M_PI * t / 1.3),
                              kLook.tilt + 2 + place.tilt + 2 * std::sin(2 * M_PI * t / 5 + 1)};
    }

    // The face's anchor (the middle of the face) in the picture of frame
    // `n`, in pixels, if the person is there.
    std::optional<cv::Point2d> face_point(long n) const
    {
        const std::optional<rig::Direction> face = face_at(n);
        if (!face)
            return std::nullopt;
        const double ppd = scene_->pixels_per_degree();
        return cv::Point2d(size_.width / 2.0 + (face->pan - kLook.pan) * ppd,
                           size_.height / 2.0 + (face->tilt - kLook.tilt) * ppd);
    }

    // The picture of frame `n`, with sensor noise. Frames are meant to be
    // taken in order: the noise is drawn frame by frame.
    cv::Mat frame(long n)
    {
        cv::Mat picture = scene_->render(kLook, face_at(n));
        const cv::Rect part(noise_rng_.uniform(0, kSlack), noise_rng_.uniform(0, kSlack), size_.width, size_.height);
        cv::add(picture, noise_(part), picture, cv::noArray(), CV_8U);
        return picture;
    }

    cv::Size size() const { return size_; }

private:
    static constexpr int kSlack = 64;               // the noise field's extra rows and columns
    static constexpr rig::Direction kLook{90, 90};  // the camera stays put

    cv::Size size_;
    std::unique_ptr<rig::Scene> scene_;
    cv::Mat noise_;
    cv::RNG noise_rng_{0x5eed};
};

// The face a finder's caller follows, as "Smooth" does: the face found
// nearest the one followed last (the first listed when none was), kept
// through up to kHold passes that find nothing.
class Follower {
public:
    static constexpr int kHold = 15;
    const std::optional<cv::Rect>& followed() const { return followed_; }
    void update(const std::vector<cv::Rect>& faces)
    {
        if (faces.empty()) {
            if (++missing_ > kHold)
                followed_.reset();
            return;
        }
        missing_ = 0;
        const cv::Point last = followed_ ? centre(*followed_) : centre(faces.front());
        followed_ = *std::min_element(faces.begin(), faces.end(), [&](const cv::Rect& a, const cv::Rect& b) {
            return cv::norm(centre(a) - last) < cv::norm(centre(b) - last);
        });
    }
    // A face's centre as the aiming overlay takes it.
    static cv::Point centre(const cv::Rect& face) { return opr::aim_geometry(face, {1, 1}, 0).face_center; }

private:
    std::optional<cv::Rect> followed_;
    int missing_ = 0;
};

// A finder's faces against the whole-frame detector's, frame by frame: on
// the frames where the detector finds the face (its rectangle holds the
// face's anchor), whether the finder finds it too and how far apart the two
// centres lie.
struct FinderTally {
    long with_face = 0;     // frames on which the detector found the face
    long found = 0;         // of those, frames on which the finder found it too
    long within_2px = 0;    // of those, frames with the two centres within 2 px
    long finder_alone = 0;  // frames on which only the finder found it
    double largest_error = 0;

    void add(const std::optional<cv::Point2d>& face, const std::vector<cv::Rect>& detector,
             const std::vector<cv::Rect>& finder)
    {
        if (!face)
            return;
        const std::optional<cv::Rect> d = holding(detector, *face), f = holding(finder, *face);
        if (!d) {
            finder_alone += f ? 1 : 0;
            return;
        }
        ++with_face;
        if (!f)
            return;
        ++found;
        const double error = cv::norm(Follower::centre(*f) - Follower::centre(*d));
        within_2px += error <= 2 ? 1 : 0;
        largest_error = std::max(largest_error, error);
    }
    double found_share() const { return with_face > 0 ? static_cast<double>(found) / with_face : 0; }
    double close_share() const { return with_face > 0 ? static_cast<double>(within_2px) / with_face : 0; }

    // The face of `faces` that holds `point`, the nearest centre first.
    static std::optional<cv::Rect> holding(const std::vector<cv::Rect>& faces, cv::Point2d point)
    {
        std::optional<cv::Rect> best;
        double best_distance = 0;
        for (const cv::Rect& face : faces) {
            if (!face.contains(cv::Point(static_cast<int>(point.x), static_cast<int>(point.y))))
                continue;
            const double d = std::hypot(face.x + face.width / 2.0 - point.x, face.y + face.height / 2.0 - point.y);
            if (!best || d < best_distance) {
                best = face;
                best_distance = d;
            }
        }
        return best;
    }
};

}  // namespace zarvo_test
