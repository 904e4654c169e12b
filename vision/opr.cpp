// SPDX-License-Identifier: GPL-3.0-or-later
// Image operations of the tracker: the face finder with its aiming overlay,
// and linear range mapping.
#include "vision/opr.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <vector>

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgproc.hpp>

#include "fileio/file_store.h"

namespace opr {

cv::CascadeClassifier face_cascade;

const char* const kCascadeFile = "haarcascade_frontalface_default.xml";

namespace {

// Half the length of each bar of the cross, in pixels.
constexpr int kCrossHalf = 10;
constexpr int kThickness = 2;

const cv::Scalar kLockedColour(0, 255, 0);    // green, blue-green-red order
const cv::Scalar kUnlockedColour(0, 0, 255);  // red

FaceResult nothing_found() { return FaceResult{}; }

// Far more than any cascade file; a file beyond it is not one.
constexpr std::size_t kMaxCascadeFileBytes = 256u << 20;

}  // namespace

bool load_face_cascade(const std::string& path)
{
    bool loaded = false;
    // Only a regular file is read (a FIFO of that name must not hold up the
    // start), and the classifier parses the bytes read, not the name again.
    // A file with nothing in it is caught here, before the parser would log
    // its own complaint about it.
    const fileio::FileRead file = fileio::read_regular_file(path, kMaxCascadeFileBytes);
    if (file.ok && !file.bytes.empty()) {
        try {
            cv::FileStorage storage(file.bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            cv::CascadeClassifier classifier;
            loaded = storage.isOpened() && classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
            if (loaded)
                face_cascade = classifier;
        } catch (const std::exception&) {
            // A malformed file makes the parser throw: unreadable too.
            loaded = false;
        }
    }
    if (!loaded) {
        // Never keep an old or half-loaded classifier: an empty one is what
        // makes find_face skip detection.
        face_cascade = cv::CascadeClassifier();
        std::cout << "Face detector could not be loaded from file " << path << std::endl;
    }
    return loaded;
}

AimGeometry aim_geometry(const cv::Rect& face, const cv::Size& frame_size, int max_target_distance)
{
    return aim_geometry_about(face, {frame_size.width / 2.0, frame_size.height / 2.0}, max_target_distance);
}

AimGeometry aim_geometry_about(const cv::Rect& face, cv::Point2d aim_point, int max_target_distance)
{
    AimGeometry aim;
    aim.face_center.x = static_cast<int>(face.x + face.width / 2.0);
    aim.face_center.y = static_cast<int>(face.y + face.height / 2.0);
    aim.frame_center.x = static_cast<int>(aim_point.x);
    aim.frame_center.y = static_cast<int>(aim_point.y);

    // Offsets from the true point, which lies on a half pixel in an
    // odd-sized frame's centre.
    const double dx = aim.face_center.x - aim_point.x;
    const double dy = aim.face_center.y - aim_point.y;
    aim.distance_from_center_X = dx / kAimUnitX;
    aim.distance_from_center_Y = dy / kAimUnitY;
    // Taken from the pixel offsets themselves, so a centre exactly on the
    // lock radius is not pushed inside it by the unit round trip.
    aim.target_distance = std::sqrt(dx * dx + dy * dy);
    aim.locked = aim.target_distance < max_target_distance;
    return aim;
}

void draw_aim_overlay(cv::Mat& frame, const AimGeometry& aim, int max_target_distance)
{
    const cv::Scalar& colour = aim.locked ? kLockedColour : kUnlockedColour;
    const cv::Point c = aim.face_center;
    cv::rectangle(frame, cv::Point(c.x - kCrossHalf, c.y), cv::Point(c.x + kCrossHalf, c.y), colour, kThickness,
                  cv::LINE_8);
    cv::rectangle(frame, cv::Point(c.x, c.y - kCrossHalf), cv::Point(c.x, c.y + kCrossHalf), colour, kThickness,
                  cv::LINE_8);
    // A negative radius cannot be drawn (the drawing call rejects it); such a
    // radius also never locks, so there is simply no circle.
    if (max_target_distance >= 0) {
        cv::circle(frame, aim.frame_center, max_target_distance, colour, kThickness, cv::LINE_8);
    }
}

void draw_face_outline(cv::Mat& frame, const cv::Rect& face, const AimGeometry* followed)
{
    static const cv::Scalar kOutlineColour(200, 200, 200);
    const cv::Scalar& colour = !followed ? kOutlineColour : followed->locked ? kLockedColour : kUnlockedColour;
    cv::rectangle(frame, face, colour, 1, cv::LINE_8);
}

std::vector<cv::Rect> detect_faces(const cv::Mat& frame)
{
    // No classifier (file missing or unreadable) or no usable picture (failed
    // camera read): nothing can be found, and nothing is handed to the
    // detector, which would throw.
    if (face_cascade.empty() || frame.empty() || frame.type() != CV_8UC3)
        return {};
    try {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        face_cascade.detectMultiScale(grey, faces, kScaleFactor, kMinNeighbors);
        return faces;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::exception&) {
        // For example memory exhaustion on a huge frame: still no face.
        return {};
    }
}

FaceResult find_face(cv::Mat& frame, int max_target_distance)
{
    const std::vector<cv::Rect> faces = detect_faces(frame);
    if (faces.empty())
        return nothing_found();
    try {
        // Only the first face the detector lists is aimed at.
        const AimGeometry aim = aim_geometry(faces.front(), frame.size(), max_target_distance);
        draw_aim_overlay(frame, aim, max_target_distance);

        FaceResult result;
        result.found = true;
        result.image = frame;  // shares the pixel buffer, overlay included
        result.distance_from_center_X = aim.distance_from_center_X;
        result.distance_from_center_Y = aim.distance_from_center_Y;
        result.locked = aim.locked;
        return result;
    } catch (const cv::Exception&) {
        return nothing_found();
    } catch (const std::exception&) {
        return nothing_found();
    }
}

double remap(double value_to_map, double new_range_min, double new_range_max, double old_range_min,
             double old_range_max)
{
    double remapped_val =
        (value_to_map - old_range_min) * (new_range_max - new_range_min) / (old_range_max - old_range_min) +
        new_range_min;
    if (remapped_val > new_range_max) {
        remapped_val = new_range_max;
    } else if (remapped_val < new_range_min) {
        remapped_val = new_range_min;
    }
    return remapped_val;
}

}  // namespace opr
