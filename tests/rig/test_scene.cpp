// SPDX-License-Identifier: GPL-3.0-or-later
// The rig on its own: the room and the person as the face finder sees them,
// the camera's geometry and directions, its clock and noise, and the paths.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "rig_support.h"

using namespace rig_test;

namespace {

struct SeenCase {
    const char* name;
    cv::Size resolution;
    double fov;
    rig::Direction look;
    rig::Direction face;
};
void PrintTo(const SeenCase& c, std::ostream* os) { *os << c.name; }

class RigScene : public ::testing::TestWithParam<SeenCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(photo().empty());
        load_cascade();
    }
};

// The face shows where pixels per degree (width over field of view) put it,
// at every resolution, field of view and direction the camera offers: the
// photograph stays findable at the scale the rig gives it.
TEST_P(RigScene, FaceIsFoundWherePixelsPerDegreePutIt)
{
    const SeenCase& c = GetParam();
    HeldServos servos;
    *servos.angles = c.look;
    rig::CameraOptions camera = stepped_camera(c.resolution, c.fov);
    auto world = std::make_shared<rig::Rig>(camera, still_at(c.face.pan, c.face.tilt), photo(), servos.reader());
    const double ppd = c.resolution.width / c.fov;
    ASSERT_DOUBLE_EQ(world->pixels_per_degree(), ppd);
    const cv::Mat picture = world->take_picture();
    ASSERT_EQ(picture.size(), c.resolution);
    ASSERT_EQ(picture.type(), CV_8UC3);
    const auto seen = seen_offset(picture);
    ASSERT_TRUE(seen) << "no face found";
    // The finder's rectangle moves in steps of its own; a few pixels.
    const double tolerance = 3 + 0.15 * ppd;
    EXPECT_NEAR(seen->x, (c.face.pan - c.look.pan) * ppd, tolerance);
    EXPECT_NEAR(seen->y, (c.face.tilt - c.look.tilt) * ppd, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigScene,
                         ::testing::Values(SeenCase{"Centre640", {640, 480}, 60, {90, 90}, {90, 90}},
                                           SeenCase{"RightBelow640", {640, 480}, 60, {90, 90}, {108, 9 + 90}},
                                           SeenCase{"LeftAbove640", {640, 480}, 60, {90, 90}, {72, 81}},
                                           SeenCase{"Centre960", {960, 540}, 60, {90, 90}, {90, 90}},
                                           SeenCase{"Corner960", {960, 540}, 60, {90, 90}, {107, 83}},
                                           SeenCase{"Centre1280", {1280, 720}, 60, {90, 90}, {90, 90}},
                                           SeenCase{"Corner1280", {1280, 720}, 60, {90, 90}, {74, 96}},
                                           SeenCase{"Narrow640", {640, 480}, 40, {90, 90}, {99, 94}},
                                           SeenCase{"Wide640", {640, 480}, 90, {90, 90}, {66, 103}},
                                           SeenCase{"Wide1280", {1280, 720}, 90, {90, 90}, {112, 80}},
                                           SeenCase{"TurnedAway", {640, 480}, 60, {130, 65}, {140, 70}},
                                           SeenCase{"NearTheRange", {640, 480}, 60, {15, 160}, {5, 152}}),
                         [](const ::testing::TestParamInfo<SeenCase>& info) { return std::string(info.param.name); });

// Nothing in the empty room looks like a face from anywhere the mount can
// point, so a face lost stays lost and roaming finds nothing by mistake.
TEST(RigSceneEmpty, NoFaceAnywhereInTheEmptyRoom)
{
    load_cascade();
    rig::PathOptions gone;
    gone.kind = rig::PathKind::WalkOut;
    gone.dwell = 0;
    gone.speed = 1e9;  // out of the door at once
    gone.away = 1e9;
    for (const cv::Size resolution : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        HeldServos servos;
        auto world = std::make_shared<rig::Rig>(stepped_camera(resolution), gone, photo(), servos.reader());
        world->take_picture();  // time 0, at the door
        // Every 20 degrees (a third of a picture) at the smallest size, and a
        // few directions at the largest.
        const bool small = resolution.width == 640;
        const double step = small ? 20 : 60;
        for (double pan = 0; pan <= 180; pan += step)
            for (double tilt = 30; tilt <= 150; tilt += step) {
                *servos.angles = {pan, tilt};
                const cv::Mat picture = world->take_picture();
                ASSERT_FALSE(world->last_shot().face);
                EXPECT_FALSE(seen_offset(picture))
                    << "a face at pan " << pan << " tilt " << tilt << " in " << resolution;
            }
    }
}

struct TurnCase {
    const char* name;
    bool reversed_pan, reversed_tilt;
    rig::Direction servo;
    cv::Point shift;  // where the picture's content moves, in pixels
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class RigTurn : public ::testing::TestWithParam<TurnCase> {};

// With 10 pixels per degree a servo step moves the whole picture by whole
// pixels: with the servo mounted as the tracker expects, a larger pan moves
// the content left and a larger tilt moves it up; a reversed servo the
// other way.
TEST_P(RigTurn, ServoAnglesMoveThePictureTheMountsWay)
{
    const TurnCase& c = GetParam();
    rig::CameraOptions camera = stepped_camera({640, 480}, 64);
    camera.noise = 0;
    camera.reversed_pan = c.reversed_pan;
    camera.reversed_tilt = c.reversed_tilt;
    HeldServos servos;
    auto world = std::make_shared<rig::Rig>(camera, still_at(96, 93), photo(), servos.reader());
    *servos.angles = {90, 90};
    const cv::Mat before = world->take_picture();
    *servos.angles = c.servo;
    const cv::Mat after = world->take_picture();
    const rig::Rig::Shot shot = world->last_shot();
    EXPECT_DOUBLE_EQ(shot.camera.pan, c.reversed_pan ? 180 - c.servo.pan : c.servo.pan);
    EXPECT_DOUBLE_EQ(shot.camera.tilt, c.reversed_tilt ? 180 - c.servo.tilt : c.servo.tilt);

    // after(x, y) == before(x - shift.x, y - shift.y) wherever both exist.
    const cv::Rect frame(0, 0, 640, 480);
    const cv::Rect to = frame & (frame + c.shift);
    const cv::Rect from = to - c.shift;
    ASSERT_FALSE(to.empty());
    EXPECT_EQ(cv::norm(after(to), before(from), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(after, before, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigTurn,
                         ::testing::Values(TurnCase{"PanRightContentLeft", false, false, {95, 90}, {-50, 0}},
                                           TurnCase{"PanLeftContentRight", false, false, {83, 90}, {70, 0}},
                                           TurnCase{"TiltDownContentUp", false, false, {90, 94}, {0, -40}},
                                           TurnCase{"TiltUpContentDown", false, false, {90, 87}, {0, 30}},
                                           TurnCase{"ReversedPan", true, false, {95, 90}, {50, 0}},
                                           TurnCase{"ReversedTilt", false, true, {90, 94}, {0, 40}},
                                           TurnCase{"BothReversedDiagonal", true, true, {93, 88}, {30, -20}}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// --- The camera as an OpenCV capture ---------------------------------------

TEST(RigCamera, OpensAsCameraZeroOnlyAndKeepsItsOwnSize)
{
    HeldServos servos;
    auto world = std::make_shared<rig::Rig>(stepped_camera({960, 540}), still_at(90, 90), photo(), servos.reader());
    std::unique_ptr<cv::VideoCapture> camera = world->open_camera(0);
    ASSERT_TRUE(camera->isOpened());
    EXPECT_EQ(camera->get(cv::CAP_PROP_FRAME_WIDTH), 960);
    EXPECT_EQ(camera->get(cv::CAP_PROP_FRAME_HEIGHT), 540);
    EXPECT_EQ(camera->get(cv::CAP_PROP_FPS), 30);
    // The tracker asks for a size at start; the rig's camera has one mode.
    EXPECT_FALSE(camera->set(cv::CAP_PROP_FRAME_WIDTH, 640));
    cv::Mat frame;
    ASSERT_TRUE(camera->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(960, 540));
    EXPECT_EQ(frame.type(), CV_8UC3);
    ASSERT_TRUE(camera->grab());
    ASSERT_TRUE(camera->retrieve(frame));
    EXPECT_EQ(world->last_shot().frame, 1);

    camera->release();
    EXPECT_FALSE(camera->isOpened());
    EXPECT_FALSE(camera->read(frame));
    EXPECT_TRUE(frame.empty());

    // No other camera is there.
    std::unique_ptr<cv::VideoCapture> other = world->open_camera(1);
    EXPECT_FALSE(other->isOpened());
    EXPECT_FALSE(other->read(frame));
}

TEST(RigCamera, ReopeningKeepsTheClockAndThePerson)
{
    HeldServos servos;
    rig::PathOptions drift;
    drift.kind = rig::PathKind::Drift;
    auto world = std::make_shared<rig::Rig>(stepped_camera(), drift, photo(), servos.reader());
    cv::Mat frame;
    auto first = world->open_camera(0);
    for (int i = 0; i < 3; ++i)
        first->read(frame);
    first->release();
    auto second = world->open_camera(0);
    second->read(frame);
    const rig::Rig::Shot shot = world->last_shot();
    EXPECT_EQ(shot.frame, 3);
    EXPECT_DOUBLE_EQ(shot.time, 3 / 30.0);
    ASSERT_TRUE(shot.face);
    EXPECT_DOUBLE_EQ(shot.face->pan, world->path().at(3 / 30.0)->pan);
}

TEST(RigCamera, SteppedClockMovesOneFramePerRead)
{
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.fps = 25;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    for (int i = 0; i < 5; ++i) {
        world->take_picture();
        EXPECT_EQ(world->last_shot().frame, i);
        EXPECT_NEAR(world->last_shot().time, i * 0.04, 1e-12);
    }
}

// Waiting for frame times: reads take at least the frame interval, each
// frame's time is a frame time already reached, and frames missed while
// nobody read are gone, as with a real camera.
TEST(RigCamera, WaitingClockKeepsTheFrameRate)
{
    using namespace std::chrono;
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.wait_for_frame = true;
    camera.fps = 20;
    const auto started = steady_clock::now();
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    long previous = -1;
    for (int i = 0; i < 6; ++i) {
        world->take_picture();
        const rig::Rig::Shot shot = world->last_shot();
        EXPECT_GT(shot.frame, previous);
        EXPECT_DOUBLE_EQ(shot.time, shot.frame / 20.0);
        EXPECT_LE(shot.time, duration<double>(steady_clock::now() - started).count() + 1e-3);
        previous = shot.frame;
    }
    EXPECT_GE(duration<double>(steady_clock::now() - started).count(), 5 / 20.0);
    std::this_thread::sleep_for(milliseconds(300));
    world->take_picture();
    EXPECT_GE(world->last_shot().frame, previous + 6);
}

// A pass slower than the frame interval gets the frame taken meanwhile at
// once, as from a camera's one-frame queue, not the one after it.
TEST(RigCamera, ASlowReaderGetsTheFrameAlreadyTaken)
{
    using namespace std::chrono;
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.wait_for_frame = true;
    camera.fps = 2;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    world->take_picture();
    const long first = world->last_shot().frame;
    std::this_thread::sleep_for(milliseconds(650));
    world->take_picture();
    EXPECT_EQ(world->last_shot().frame, first + 1);
}

TEST(RigCamera, NoiseHasTheStatedSpreadAndNoneIsExact)
{
    for (const double sigma : {0.0, 6.0}) {
        HeldServos servos;
        rig::CameraOptions camera = stepped_camera();
        camera.noise = sigma;
        auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
        cv::Mat a, b;
        world->take_picture().convertTo(a, CV_32FC3);
        world->take_picture().convertTo(b, CV_32FC3);
        cv::Scalar mean, spread;
        const cv::Mat difference = a - b;
        cv::meanStdDev(difference.reshape(1), mean, spread);
        // Two independent draws differ by sigma times the root of two.
        EXPECT_NEAR(spread[0], sigma * std::sqrt(2.0), 0.15 * sigma * std::sqrt(2.0) + 1e-9) << "sigma " << sigma;
        EXPECT_NEAR(mean[0], 0, 0.2);
    }
}

TEST(RigCamera, ReadsTheServosForEveryPicture)
{
    HeldServos servos;
    rig::CameraOptions camera = stepped_camera();
    camera.reversed_tilt = true;
    auto world = std::make_shared<rig::Rig>(camera, still_at(90, 90), photo(), servos.reader());
    for (const rig::Direction d : {rig::Direction{10, 20}, rig::Direction{170.5, 100.25}}) {
        *servos.angles = d;
        world->take_picture();
        EXPECT_EQ(world->last_shot().servo.pan, d.pan);
        EXPECT_EQ(world->last_shot().camera.pan, d.pan);
        EXPECT_EQ(world->last_shot().camera.tilt, 180 - d.tilt);
    }
}

TEST(RigCamera, RefusesSettingsItCannotHonour)
{
    HeldServos servos;
    for (const double fov : {0.0, -5.0, 180.0}) {
        rig::CameraOptions camera = stepped_camera();
        camera.field_of_view = fov;
        EXPECT_THROW(rig::Rig(camera, still_at(90, 90), photo(), servos.reader()), std::invalid_argument);
    }
    rig::CameraOptions camera = stepped_camera();
    camera.fps = 0;
    EXPECT_THROW(rig::Rig(camera, still_at(90, 90), photo(), servos.reader()), std::invalid_argument);
    EXPECT_THROW(rig::Rig(stepped_camera(), still_at(90, 90), cv::Mat(), servos.reader()), std::invalid_argument);
    EXPECT_THROW(rig::Rig(stepped_camera(), still_at(90, 90), photo(), rig::ServoAngles()), std::invalid_argument);
}

// --- The paths --------------------------------------------------------------

double distance(rig::Direction a, rig::Direction b) { return std::hypot(a.pan - b.pan, a.tilt - b.tilt); }

TEST(RigPath, NamesRoundTrip)
{
    for (const std::string& name : rig::path_kind_names()) {
        const auto kind = rig::path_kind_from_name(name);
        ASSERT_TRUE(kind) << name;
        EXPECT_EQ(rig::path_kind_name(*kind), name);
    }
    EXPECT_EQ(rig::path_kind_names().size(), 6u);
    EXPECT_FALSE(rig::path_kind_from_name("Drift"));
    EXPECT_FALSE(rig::path_kind_from_name(""));
}

TEST(RigPath, StillStaysPut)
{
    const rig::FacePath path(still_at(97, 85));
    for (const double t : {0.0, 1.5, 1000.0}) {
        ASSERT_TRUE(path.at(t));
        EXPECT_EQ(path.at(t)->pan, 97);
        EXPECT_EQ(path.at(t)->tilt, 85);
    }
}

// Drift and circle keep to their speed and their bounds, and drift visits
// both ends of its sway.
TEST(RigPath, DriftAndCircleKeepTheirSpeedAndBounds)
{
    for (const rig::PathKind kind : {rig::PathKind::Drift, rig::PathKind::Circle}) {
        rig::PathOptions o;
        o.kind = kind;
        o.start = {92, 94};
        o.speed = 2;
        const rig::FacePath path(o);
        EXPECT_DOUBLE_EQ(path.speed(), 2);
        const double dt = 0.01;
        double fastest = 0, lowest = 1e9, highest = -1e9;
        rig::Direction previous = *path.at(0);
        if (kind == rig::PathKind::Drift) {
            EXPECT_EQ(distance(previous, o.start), 0);
        }
        for (double t = dt; t < 60; t += dt) {
            const rig::Direction d = *path.at(t);
            fastest = std::max(fastest, distance(d, previous) / dt);
            lowest = std::min(lowest, d.pan);
            highest = std::max(highest, d.pan);
            if (kind == rig::PathKind::Drift) {
                EXPECT_LE(std::abs(d.tilt - o.start.tilt), o.drift_span / 3 + 1e-9);
            } else {
                EXPECT_NEAR(distance(d, o.start), o.radius, 1e-9);
            }
            previous = d;
        }
        const double span = kind == rig::PathKind::Drift ? o.drift_span : o.radius;
        EXPECT_NEAR(highest, o.start.pan + span, 0.05) << rig::path_kind_name(kind);
        EXPECT_NEAR(lowest, o.start.pan - span, 0.05) << rig::path_kind_name(kind);
        // Drift goes sideways at the speed and up and down at half of it.
        const double bound = kind == rig::PathKind::Drift ? 2 * std::sqrt(1.25) : 2;
        EXPECT_LE(fastest, bound + 1e-6) << rig::path_kind_name(kind);
        EXPECT_GT(fastest, 0.95 * bound) << rig::path_kind_name(kind);
    }
    rig::PathOptions defaults;
    EXPECT_DOUBLE_EQ(rig::FacePath(defaults).speed(), 1);
}

TEST(RigPath, JumpsStandStillThenAreSuddenlyElsewhere)
{
    rig::PathOptions o;
    o.kind = rig::PathKind::Jumps;
    o.start = {90, 90};
    o.dwell = 2;
    o.places = {{15, 0}, {0, -5}};
    const rig::FacePath path(o);
    const struct {
        double t, pan, tilt;
    } expected[] = {{0, 90, 90},   {1.999, 90, 90}, {2.0, 105, 90}, {3.9, 105, 90},
                    {4.0, 90, 85}, {5.99, 90, 85},  {6.0, 105, 90}, {8.5, 90, 85}};
    for (const auto& e : expected) {
        const auto d = path.at(e.t);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->pan, e.pan) << "t = " << e.t;
        EXPECT_EQ(d->tilt, e.tilt) << "t = " << e.t;
    }
    // The places a user gets keep every jump within a picture's reach.
    const rig::PathOptions defaults;
    rig::Direction from{0, 0};
    for (size_t i = 0; i <= defaults.places.size(); ++i) {
        const rig::Direction to = defaults.places[i % defaults.places.size()];
        EXPECT_LE(distance(from, to), 20) << "jump " << i;
        from = to;
    }
}

TEST(RigPath, WalkOutLeavesThroughTheDoorAndComesBack)
{
    rig::PathOptions o;
    o.kind = rig::PathKind::WalkOut;
    o.start = {95, 92};
    o.door_pan = 125;
    o.speed = 10;  // 3 s from the spot to the door
    o.dwell = 4;
    o.away = 5;
    const rig::FacePath path(o);
    EXPECT_EQ(path.at(0)->pan, 95);
    EXPECT_EQ(path.at(3.9)->pan, 95);
    EXPECT_NEAR(path.at(5.5)->pan, 110, 1e-9);
    EXPECT_NEAR(path.at(6.9)->pan, 124, 1e-9);
    EXPECT_EQ(path.at(5.5)->tilt, 92);
    EXPECT_FALSE(path.at(7.01));
    EXPECT_FALSE(path.at(11.99));
    EXPECT_NEAR(path.at(12.5)->pan, 120, 1e-9);
    EXPECT_NEAR(path.at(14.99)->pan, 95, 0.2);
    // Then all over again.
    EXPECT_EQ(path.at(15 + 1)->pan, 95);
    EXPECT_FALSE(path.at(15 + 8));
}

TEST(RigPath, TwoPeopleSecondCrossesInFrontThenBackBehind)
{
    rig::PathOptions o;
    o.kind = rig::PathKind::TwoPeople;
    o.start = {95, 92};
    o.dwell = 1;
    const rig::FacePath path(o);
    const double crossing = 2 * o.passer_span / o.passer_speed;
    bool passed_in_front = false, passed_behind = false;
    for (double t = 0; t < 2 * (o.dwell + crossing); t += 1 / 30.0) {
        const auto first = path.at(t);
        const auto second = path.second_at(t);
        ASSERT_TRUE(first && second) << t;
        EXPECT_EQ(distance(*first, o.start), 0) << t;
        EXPECT_LE(std::abs(second->face.pan - o.start.pan), o.passer_span + 1e-9) << t;
        if (std::abs(second->face.pan - o.start.pan) < 0.5)
            (second->in_front ? passed_in_front : passed_behind) = true;
    }
    EXPECT_TRUE(passed_in_front);
    EXPECT_TRUE(passed_behind);
    o.kind = rig::PathKind::Still;
    EXPECT_FALSE(rig::FacePath(o).second_at(1));
}

}  // namespace
