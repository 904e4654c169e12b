// SPDX-License-Identifier: GPL-3.0-or-later
// The camera on the mount: its clock, its sensor and its OpenCV face.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "tools/rig/rig.h"

namespace rig {

std::vector<cv::Size> supported_resolutions() { return {{640, 480}, {960, 540}, {1280, 720}}; }

namespace {
// The colour of the blank wall: the back wall's (blue, green, red).
const cv::Scalar kBlankWall(160, 196, 214);

double camera_pixels_per_degree(const CameraOptions& camera)
{
    if (!(camera.field_of_view > 0 && camera.field_of_view < 180))
        throw std::invalid_argument("the field of view must lie between 0 and 180 degrees");
    return camera.resolution.width / camera.field_of_view;
}
}  // namespace

Rig::Rig(CameraOptions camera, PathOptions path, const cv::Mat& face_photo, ServoAngles servos)
    : camera_(camera), path_(std::move(path)), scene_(camera_pixels_per_degree(camera), camera.resolution, face_photo, path.face_roll),
      servos_(std::move(servos)), started_(std::chrono::steady_clock::now())
{
    if (!(camera_.fps > 0))
        throw std::invalid_argument("the frame rate must be above 0");
    if (!servos_)
        throw std::invalid_argument("the rig needs its servos");
    if (camera_.noise > 0) {
        // Drawing normal noise for every pixel of every picture would cost
        // more than the rest of the picture; a field somewhat larger than a
        // picture, drawn once, gives each picture its own part of it.
        noise_.create(camera_.resolution.height + kNoiseSlack, camera_.resolution.width + kNoiseSlack, CV_16SC3);
        noise_rng_.fill(noise_, cv::RNG::NORMAL, 0, camera_.noise);
    }
}

std::unique_ptr<cv::VideoCapture> Rig::open_camera(int index)
{
    if (index != 0)
        return std::make_unique<cv::VideoCapture>();
    return std::make_unique<RigCamera>(shared_from_this());
}

Direction Rig::camera_direction(Direction servo) const
{
    if (camera_.swapped_servos)
        servo = Direction{servo.tilt, servo.pan};
    return Direction{camera_.reversed_pan ? 180 - servo.pan : servo.pan,
                     camera_.reversed_tilt ? 180 - servo.tilt : servo.tilt};
}

cv::Mat Rig::take_picture()
{
    using namespace std::chrono;
    const duration<double> interval(1.0 / camera_.fps);
    long frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame = last_.frame + 1;
        if (camera_.wait_for_frame) {
            // As a camera with a one-frame queue: the latest frame taken since
            // the last read comes at once, else the read waits for the next
            // one; frames missed meanwhile are gone.
            const double since = duration<double>(steady_clock::now() - started_).count();
            frame = std::max(frame, static_cast<long>(std::floor(since / interval.count())));
        }
        last_.frame = frame;
    }
    if (camera_.wait_for_frame)
        std::this_thread::sleep_until(started_ + duration_cast<steady_clock::duration>(interval * frame));

    Shot shot;
    shot.frame = frame;
    shot.time = frame * interval.count();
    shot.servo = servos_();
    shot.camera = camera_direction(shot.servo);
    shot.face = path_.at(shot.time);
    shot.second = path_.second_at(shot.time);
    cv::Mat picture = camera_.blank_wall ? cv::Mat(camera_.resolution, CV_8UC3, kBlankWall)
                                         : scene_.render(shot.camera, shot.face, shot.second);

    std::lock_guard<std::mutex> lock(mutex_);
    if (!noise_.empty()) {
        // A fresh part of the noise field for every picture.
        const cv::Rect part(noise_rng_.uniform(0, kNoiseSlack), noise_rng_.uniform(0, kNoiseSlack), picture.cols,
                            picture.rows);
        cv::add(picture, noise_(part), picture, cv::noArray(), CV_8U);
    }
    last_ = shot;
    return picture;
}

Rig::Shot Rig::last_shot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

RigCamera::RigCamera(std::shared_ptr<Rig> rig) : rig_(std::move(rig)) {}

void RigCamera::release()
{
    opened_ = false;
    grabbed_.release();
}

bool RigCamera::grab()
{
    if (!opened_)
        return false;
    grabbed_ = rig_->take_picture();
    return !grabbed_.empty();
}

bool RigCamera::retrieve(cv::OutputArray image, int)
{
    if (!opened_ || grabbed_.empty()) {
        image.release();
        return false;
    }
    grabbed_.copyTo(image);
    return true;
}

bool RigCamera::read(cv::OutputArray image)
{
    if (grab())
        return retrieve(image);
    image.release();
    return false;
}

bool RigCamera::set(int, double)
{
    // Its one mode is the rig's; like many cameras it ignores the rest.
    return false;
}

double RigCamera::get(int property) const
{
    if (!opened_)
        return 0;
    const CameraOptions& camera = rig_->camera_options();
    switch (property) {
    case cv::CAP_PROP_FRAME_WIDTH:
        return camera.resolution.width;
    case cv::CAP_PROP_FRAME_HEIGHT:
        return camera.resolution.height;
    case cv::CAP_PROP_FPS:
        return camera.fps;
    default:
        return 0;
    }
}

}  // namespace rig
