// SPDX-License-Identifier: GPL-3.0-or-later
// The camera on the mount: its clock, its sensor and its OpenCV face.
#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Without waiting for frames, a pass's command reaches the board this long
// after the pass read its frame: at once, but strictly after it, so that a
// picture as late as a whole number of frames shows the angles held at that
// frame, not those the pass then sent.
constexpr double kSteppedExchange = 1e-6;

// How often the angles held are looked at while a read waits for its frame.
constexpr auto kHeldLookEvery = std::chrono::milliseconds(2);

// A number in [0, 1) of its own for each frame, the same for the same seed.
double frame_draw(unsigned seed, long frame)
{
    std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint64_t>(frame);
    z += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void check_chain(const CameraOptions& camera)
{
    for (const double value : {camera.delay_ms, camera.servo_lag_ms, camera.servo_speed, camera.jitter_ms})
        if (!(value >= 0 && std::isfinite(value)))
            throw std::invalid_argument("the camera's delay, the servo's lag and speed and the jitter are 0 or more");
}
}  // namespace

CameraOptions typical_chain(CameraOptions camera)
{
    camera.delay_ms = 70;
    camera.servo_lag_ms = 60;
    camera.servo_speed = 600;
    return camera;
}

bool ideal_chain(const CameraOptions& camera)
{
    return camera.delay_ms == 0 && camera.servo_lag_ms == 0 && camera.servo_speed == 0;
}

Rig::Rig(CameraOptions camera, PathOptions path, const cv::Mat& face_photo, ServoAngles servos)
    : camera_(camera), path_(std::move(path)), scene_(camera_pixels_per_degree(camera), camera.resolution, face_photo),
      servos_(std::move(servos)), started_(std::chrono::steady_clock::now()),
      trail_(aim::ServoResponse{camera.servo_lag_ms / 1000, camera.servo_speed})
{
    if (!(camera_.fps > 0))
        throw std::invalid_argument("the frame rate must be above 0");
    check_chain(camera_);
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

double Rig::since_start() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

double Rig::now() const
{
    if (camera_.wait_for_frame)
        return since_start();
    std::lock_guard<std::mutex> lock(mutex_);
    return last_.frame < 0 ? 0 : last_.time;
}

double Rig::frame_time(long frame) const
{
    const double interval = 1.0 / camera_.fps;
    if (frame <= 0 || camera_.jitter_ms <= 0)
        return frame * interval;
    const double spread = std::min(camera_.jitter_ms / 1000, 0.45 * interval);
    return frame * interval + spread * (2 * frame_draw(camera_.jitter_seed, frame) - 1);
}

void Rig::note_held(double time, Direction held)
{
    trail_.hold(time, {held.pan, held.tilt});
    // What the oldest picture still to come may need, and a second more.
    trail_.forget_before(time - camera_.delay_ms / 1000 - 1);
}

void Rig::wait_for(double time)
{
    using namespace std::chrono;
    const auto until = started_ + duration_cast<steady_clock::duration>(duration<double>(time));
    if (ideal_chain(camera_)) {
        std::this_thread::sleep_until(until);
        return;
    }
    // The servos turn while the read waits: the trail takes what they hold
    // every few milliseconds.
    for (;;) {
        const Direction held = servos_();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            note_held(since_start(), held);
        }
        const auto now = steady_clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_until(std::min(until, now + kHeldLookEvery));
    }
}

cv::Mat Rig::take_picture()
{
    long frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame = last_.frame + 1;
        if (camera_.wait_for_frame) {
            // As a camera with a one-frame queue: the latest frame taken since
            // the last read comes at once, else the read waits for the next
            // one; frames missed meanwhile are gone.
            const double since = since_start();
            long latest = static_cast<long>(std::floor(since * camera_.fps));
            while (frame_time(latest + 1) <= since)
                ++latest;
            while (latest > 0 && frame_time(latest) > since)
                --latest;
            frame = std::max(frame, latest);
        }
        last_.frame = frame;
    }
    Shot shot;
    shot.frame = frame;
    shot.time = frame_time(frame);
    shot.exposed = shot.time;
    if (camera_.wait_for_frame)
        wait_for(shot.time);
    shot.servo = servos_();
    if (ideal_chain(camera_)) {
        shot.camera = camera_direction(shot.servo);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without waiting, the angles read now have been held since the
        // pass before this one sent them, right after its own frame.
        note_held(camera_.wait_for_frame ? since_start() : frame_time(frame - 1) + kSteppedExchange, shot.servo);
        shot.exposed = shot.time - camera_.delay_ms / 1000;
        const aim::MountAngles was = trail_.at(shot.exposed);
        shot.camera = camera_direction({was.pan, was.tilt});
    }
    shot.face = path_.at(shot.exposed);
    shot.second = path_.second_at(shot.exposed);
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
    case cv::CAP_PROP_POS_MSEC:
        // The last frame's time stamp: when it was taken, in milliseconds
        // since the rig started (0 before the first, as cameras give).
        return rig_->last_shot().frame < 0 ? 0 : 1000 * rig_->last_shot().exposed;
    default:
        return 0;
    }
}

}  // namespace rig
