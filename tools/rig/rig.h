// SPDX-License-Identifier: GPL-3.0-or-later
// A pan-and-tilt rig in software: a room with a person in it, and a camera on
// a two-servo mount whose picture follows the angles the servos hold.
//
// Directions are in servo degrees, as the tracker commands them: 90/90 looks
// at the middle of the room, a larger pan looks further right and a larger
// tilt further down. The room is a flat panorama in those degrees, so a
// camera turned by one degree sees its picture shift by exactly its pixels
// per degree.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace rig {

struct Direction {
    double pan = 90;
    double tilt = 90;
};

// How the person moves about the room.
enum class PathKind {
    Still,    // stands where it starts
    Drift,    // sways slowly to and fro, sideways and less up and down
    Circle,   // goes round a circle
    Jumps,    // stands a while, then is suddenly somewhere else (walks across the room)
    WalkOut,  // stands a while, walks out through the door, comes back later
    // Stands where it starts while a second person walks past, to and fro:
    // across in front of it (nearer the camera, so larger), back behind it
    // (farther, smaller).
    TwoPeople,
};

// The second person of TwoPeople: where its face is, and whether it walks
// in front of the first or behind.
struct Passer {
    Direction face;
    bool in_front = true;
};

// The path names as options spell them: still, drift, circle, jumps,
// walkout, twopeople.
std::optional<PathKind> path_kind_from_name(const std::string& name);
const char* path_kind_name(PathKind kind);
std::vector<std::string> path_kind_names();

struct PathOptions {
    PathKind kind = PathKind::Drift;
    // Where the face is at time 0 (the centre of drift and circle).
    Direction start{96, 93};
    // Degrees per second: the sideways speed of drift (up and down goes at
    // half of it), the speed round the circle, the walking speed. 0 takes
    // the path's own: 1 for drift and circle, 10 for walking.
    double speed = 0;
    double drift_span = 10;  // drift: farthest sideways from start (degrees)
    double radius = 6;       // circle
    double dwell = 5;        // jumps and walkout: seconds standing still
    // jumps: the places, as offsets from start, taken in turn and round
    // again; the first jump goes from start to the first of them.
    std::vector<Direction> places{{-12, 3}, {4, -5}, {18, 2}, {2, 6}, {-10, -3}, {6, 0}};
    double door_pan = 123;  // walkout: where the face leaves the room
    double away = 12;       // walkout: seconds spent outside before coming back
    // twopeople: the second person walks this far either side of start, at
    // `passer_speed` degrees a second, waiting `dwell` seconds at each end.
    double passer_span = 24;
    double passer_speed = 25;
    // The person's photograph turned by this many degrees about the face
    // (positive: anticlockwise in the picture), as a head tilted to one
    // side: the frontal-face cascade finds no face rolled by 30.
    double face_roll = 0;
};

class FacePath {
public:
    explicit FacePath(PathOptions options = {});
    // The speed in use (degrees per second).
    double speed() const;
    // Where the face is at `t` seconds, or nothing while it is out of the room.
    std::optional<Direction> at(double t) const;
    // Where the second person is (TwoPeople only).
    std::optional<Passer> second_at(double t) const;

private:
    PathOptions options_;
};

// The room and the person, for a camera of a given pixels per degree.
class Scene {
public:
    // `face_photo` is a head-and-shoulders photograph; it is shown at its own
    // pixel size by a camera of kPhotoPixelsPerDegree and scaled for others.
    // Pictures are `view` pixels large.
    // `face_roll` turns the photograph about the face's anchor first
    // (degrees, anticlockwise).
    Scene(double pixels_per_degree, cv::Size view, const cv::Mat& face_photo, double face_roll = 0);

    // The picture of a camera pointing at `look`, with the face at `face`
    // (nothing: no one in the room), and a second person if there is one.
    cv::Mat render(Direction look, const std::optional<Direction>& face,
                   const std::optional<Passer>& second = std::nullopt) const;
    // How large the second person shows, against the first, in front and behind.
    static constexpr double kNearScale = 1.5;
    static constexpr double kFarScale = 0.6;

    double pixels_per_degree() const { return ppd_; }

    // The pixels per degree at which the photograph appears at its own size:
    // a 640-pixel camera with a 60 degree field of view.
    static constexpr double kPhotoPixelsPerDegree = 640.0 / 60.0;
    // The point of the photograph that a face path moves about: the middle of
    // the face as the frontal-face finder places it in the test photograph
    // (220 x 240; a photograph of another size has it scaled).
    static const cv::Point2d kFaceAnchor;

private:
    void paint_room();
    void make_person(const cv::Mat& photo);
    void paste_person(cv::Mat& view, cv::Point2d anchor_at) const;
    struct Figure {
        cv::Mat image, alpha;
        cv::Point2d anchor;
    };
    static void paste(cv::Mat& view, cv::Point2d anchor_at, const Figure& figure);
    Figure near_, far_;  // the second person, in front and behind

    double ppd_;
    cv::Size view_;
    double room_ppd_;        // resolution the room is painted at
    Direction room_origin_;  // direction of the room picture's top-left corner
    cv::Mat room_;
    cv::Mat person_;        // the person at this camera's scale, 3 x 8 bit
    cv::Mat person_alpha_;  // its blending weights, 1 x 32-bit float, 0..1
    cv::Point2d person_anchor_;
};

// What the servos hold, in degrees, read when the camera takes a picture.
using ServoAngles = std::function<Direction()>;

struct CameraOptions {
    cv::Size resolution{640, 480};
    double field_of_view = 60;  // horizontal, degrees
    double noise = 2.0;         // sensor noise, standard deviation in grey levels
    double fps = 30;
    // A read waits for the next frame time, as a real camera does. Off, each
    // read takes the next frame at once and time moves on by one frame:
    // for tests whose board does not run in real time.
    bool wait_for_frame = true;
    // A servo mounted the other way round: a larger angle turns the camera
    // left (pan) or up (tilt).
    bool reversed_pan = false;
    bool reversed_tilt = false;
    // The two servos plugged into each other's sockets: the pan command
    // turns the camera up and down, the tilt command sideways.
    bool swapped_servos = false;
    // The camera faces a blank wall: every picture one even colour (and the
    // sensor noise), nothing to see and nothing to measure.
    bool blank_wall = false;
};

// The resolutions the camera offers.
std::vector<cv::Size> supported_resolutions();

// The whole rig: room, person, mount and camera clock. Cameras opened from
// it share it, so reopening the camera (the settings panel does at every
// apply) keeps the clock and the person where they are.
class Rig : public std::enable_shared_from_this<Rig> {
public:
    Rig(CameraOptions camera, PathOptions path, const cv::Mat& face_photo, ServoAngles servos);

    // For the tracker's camera opener: camera 0 is the rig's camera; there
    // is no other, so any other index opens nothing.
    std::unique_ptr<cv::VideoCapture> open_camera(int index);

    // Takes the next picture: waits for its frame time (when waiting), reads
    // the servos and renders. Safe to call from any thread.
    cv::Mat take_picture();

    // Where the camera points for given servo angles (after any swap and
    // reversal).
    Direction camera_direction(Direction servo) const;
    double pixels_per_degree() const { return scene_.pixels_per_degree(); }
    const CameraOptions& camera_options() const { return camera_; }
    const FacePath& path() const { return path_; }

    // What the last picture was taken with.
    struct Shot {
        long frame = -1;  // frame number since the rig started, from 0
        double time = 0;  // seconds since the rig started
        Direction servo;
        Direction camera;
        std::optional<Direction> face;
        std::optional<Passer> second;
    };
    Shot last_shot() const;

private:
    CameraOptions camera_;
    FacePath path_;
    Scene scene_;
    ServoAngles servos_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point started_;
    Shot last_;
    static constexpr int kNoiseSlack = 64;  // the noise field's extra rows and columns
    cv::Mat noise_;                         // sensor noise, 16-bit signed
    cv::RNG noise_rng_{0x5eed};
};

// The rig's camera as an OpenCV capture. Frames come from the rig; the size
// is the rig's and cannot be changed through set().
class RigCamera : public cv::VideoCapture {
public:
    explicit RigCamera(std::shared_ptr<Rig> rig);

    // It is open from the start and cannot open anything else.
    bool open(const cv::String&, int) override { return false; }
    bool open(const cv::String&, int, const std::vector<int>&) override { return false; }
    bool open(int, int) override { return false; }
    bool open(int, int, const std::vector<int>&) override { return false; }
    bool isOpened() const override { return opened_; }
    void release() override;
    bool grab() override;
    bool retrieve(cv::OutputArray image, int flag = 0) override;
    bool read(cv::OutputArray image) override;
    bool set(int property, double value) override;
    double get(int property) const override;

private:
    std::shared_ptr<Rig> rig_;
    bool opened_ = true;
    cv::Mat grabbed_;
};

}  // namespace rig
