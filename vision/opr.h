// SPDX-License-Identifier: GPL-3.0-or-later
// Image operations of the tracker: the face finder with its aiming overlay,
// and linear range mapping.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace opr {

// Aiming units: the pixels of a face's offset from the frame's centre that
// count as one unit on each axis. The face finder gives its offsets in them,
// and the aiming law moves a target one degree a frame, at sensitivity 1,
// for each unit.
inline constexpr double kAimUnitX = 220.0;
inline constexpr double kAimUnitY = 195.0;

// What find_face answers. When `found` is false the other members carry no
// meaning and the frame was left untouched.
struct FaceResult {
    bool found = false;
    cv::Mat image;                        // the input frame, overlay drawn in place
    double distance_from_center_X = 0.0;  // face centre offset / kAimUnitX, + is right
    double distance_from_center_Y = 0.0;  // face centre offset / kAimUnitY, + is below
    bool locked = false;                  // centre strictly inside the lock radius
};

// The frontal-face classifier, loaded once at program start.
extern cv::CascadeClassifier face_cascade;

// The data file's name, read from the working directory.
extern const char* const kCascadeFile;

// How find_face runs the classifier's multi-scale detection: the scale step
// between searches and the neighbours a detection needs; no flags and no size
// bounds.
inline constexpr double kScaleFactor = 1.2;
inline constexpr int kMinNeighbors = 5;

// Loads face_cascade from `path`. On failure prints one console line naming
// the file, leaves the classifier empty (every search then finds nothing)
// and returns false.
bool load_face_cascade(const std::string& path = kCascadeFile);

// Where a face rectangle puts the aiming marks in a frame of a given size.
struct AimGeometry {
    cv::Point face_center;                // x + w/2, y + h/2, truncated
    cv::Point frame_center;               // width/2, height/2, truncated
    double distance_from_center_X = 0.0;  // (face x - width/2) / kAimUnitX
    double distance_from_center_Y = 0.0;  // (face y - height/2) / kAimUnitY
    double target_distance = 0.0;         // pixels between the two centres
    bool locked = false;                  // target_distance < max_target_distance
};

// Pure geometry of one face rectangle in a frame; no image is touched.
AimGeometry aim_geometry(const cv::Rect& face, const cv::Size& frame_size, int max_target_distance);

// The same about another aiming point than the frame's centre (Smooth's
// framing point): `frame_center` is that point, the distances are from it.
AimGeometry aim_geometry_about(const cv::Rect& face, cv::Point2d aim_point, int max_target_distance);

// Draws the cross on the face centre and the lock circle around the frame
// centre, green when locked and red otherwise, into `frame`.
void draw_aim_overlay(cv::Mat& frame, const AimGeometry& aim, int max_target_distance);

// Outlines a face found with a thin line: light grey, or in the overlay's
// colour (green locked, red not) for the face followed.
void draw_face_outline(cv::Mat& frame, const cv::Rect& face, const AimGeometry* followed = nullptr);

// Every frontal face in a blue-green-red frame, in the order the detector
// lists them, searched as find_face searches (the whole frame, the
// parameters above); none in a frame find_face would not search, or when the
// detector fails.
std::vector<cv::Rect> detect_faces(const cv::Mat& frame);

// Looks for the first frontal face in a blue-green-red frame and draws the
// aiming overlay into it. An empty or non-three-channel frame finds nothing.
FaceResult find_face(cv::Mat& frame, int max_target_distance);

// Maps value_to_map from [old_range_min, old_range_max] onto
// [new_range_min, new_range_max] and clamps it (note the argument order).
double remap(double value_to_map, double new_range_min, double new_range_max, double old_range_min,
             double old_range_max);

}  // namespace opr
