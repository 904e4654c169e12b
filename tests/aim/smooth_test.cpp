// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth aiming law on its own state, without a window: a mount model
// that slews its servos towards the whole-degree commands, and faces placed
// in servo degrees, seen through a camera of a given field of view.
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "aim/smooth.h"
#include "scripted_draws.h"

namespace {

struct Face {
    double pan, tilt;
    double width = 8;  // degrees
};

// The law, its state with wide limits, and a mount that moves each servo
// at most `rate` degrees a frame towards the command (0: at once).
struct Mount {
    aim::AimState s;
    aim::SmoothLaw law;
    double held_pan = 90, held_tilt = 90;
    double rate = 3;
    double fps = 30;
    double width = 960, height = 540, fov = 60;
    double lock_radius = 40;  // pixels, about the framing point
    long frame = 0;
    std::deque<double> draws;
    int draws_taken = 0;
    aim::RandomSource random = [this] { return zarvo_test::next_scripted_draw(draws, draws_taken); };

    explicit Mount(aim::SmoothSettings settings = {}) : law(settings)
    {
        s.min_pan = 30, s.max_pan = 150, s.min_tilt = 45, s.max_tilt = 135;
    }
    double ppd() const { return width / fov; }
    // One frame with these faces (each off by `bias` degrees as found);
    // the mount then slews towards the command. Returns the face followed.
    int step(const std::vector<Face>& faces, double bias_pan = 0, double bias_tilt = 0)
    {
        aim::SmoothFrame f;
        f.time = frame / fps;
        f.held_pan = held_pan, f.held_tilt = held_tilt;
        f.frame_width = width, f.frame_height = height, f.field_of_view = fov;
        const double framing_y = aim::framing_offset_y(law.settings().framing, height);
        for (const Face& face : faces) {
            aim::SeenFace seen;
            const double sign_pan = s.InvertPan ? -1 : 1, sign_tilt = s.InvertTilt ? -1 : 1;
            seen.offset_x = sign_pan * (face.pan + bias_pan - held_pan) * ppd();
            seen.offset_y = sign_tilt * (face.tilt + bias_tilt - held_tilt) * ppd();
            seen.width = face.width * ppd();
            seen.locked = std::hypot(seen.offset_x, seen.offset_y - framing_y) < lock_radius;
            f.faces.push_back(seen);
        }
        const int followed = law.step(s, f, random);
        auto slew = [this](double held, double target) {
            const double whole = std::trunc(target);
            return rate == 0 ? whole : held + std::clamp(whole - held, -rate, rate);
        };
        held_pan = slew(held_pan, s.target_pan);
        held_tilt = slew(held_tilt, s.target_tilt);
        ++frame;
        return followed;
    }
    double error(const Face& f) const { return std::hypot(f.pan - held_pan, f.tilt - held_tilt); }
};

// The frames a mount slewing `rate` degrees a frame needs before it sees a
// face `distance` degrees off inside the lock radius, counting that frame.
int slew_floor(double distance, double rate, double lock_degrees)
{
    return static_cast<int>(std::ceil((distance - lock_degrees) / rate)) + 1;
}

// --- Locking on a face off centre --------------------------------------------

struct LockCase {
    const char* name;
    double width, fov, fps;
    Face face;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
class SmoothLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(SmoothLock, LocksAtTheMountsOwnSpeedAndDoesNotOvershoot)
{
    const LockCase& c = GetParam();
    Mount m;
    m.width = c.width, m.fov = c.fov, m.fps = c.fps;
    const double lock_degrees = m.lock_radius / m.ppd();
    const int floor = slew_floor(std::max(std::abs(c.face.pan - 90), std::abs(c.face.tilt - 90)), m.rate, lock_degrees);
    int locked_at = -1;
    double farthest_pan = 0;
    for (int n = 1; n <= 60; ++n) {
        const bool locked = m.error(c.face) < lock_degrees;
        if (locked && locked_at < 0)
            locked_at = n;
        m.step({c.face});
        farthest_pan = std::max(farthest_pan, (m.held_pan - c.face.pan) * (c.face.pan > 90 ? 1 : -1));
    }
    EXPECT_GE(locked_at, 1);
    EXPECT_LE(locked_at, floor + 1) << "the slew floor is " << floor;
    // Never past the face by more than the command's half degree.
    EXPECT_LE(farthest_pan, 0.5);
    EXPECT_LT(m.error(c.face), 0.75);
    EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Tracking);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothLock,
                         ::testing::Values(LockCase{"Right12At960", 960, 60, 30, {102.5, 90}},
                                           LockCase{"LeftBelowAt640", 640, 60, 30, {81, 96}},
                                           LockCase{"FarRightWideAt960", 960, 90, 30, {120, 92}},
                                           LockCase{"Right12At15Fps", 960, 60, 15, {102.5, 90}},
                                           LockCase{"Right12At60Fps", 960, 60, 60, {102.5, 90}}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The aim's time course is set in seconds: the same at any frame rate.
TEST(Smooth, ResponseInSecondsIsTheSameAtAnyFrameRate)
{
    std::vector<double> at_a_tenth;
    for (const double fps : {30.0, 60.0, 120.0}) {
        aim::SmoothSettings settings;
        settings.time_constant = 0.2;
        Mount m(settings);
        m.rate = 0, m.fps = fps;
        for (int n = 0; n < fps / 10; ++n)
            m.step({{100, 90}});
        at_a_tenth.push_back(m.s.target_pan);
    }
    // 1 - 1/e^0.5 of ten degrees, within the whole degree.
    for (const double target : at_a_tenth)
        EXPECT_NEAR(target, 90 + 10 * (1 - std::exp(-0.5)), 1.0);
    EXPECT_EQ(at_a_tenth[0], at_a_tenth[2]);
}

// --- Limits, inversion and speed ---------------------------------------------

struct AxisCase {
    const char* name;
    bool invert_pan, invert_tilt;
    Face face;
    double want_pan, want_tilt;  // the command once settled
};
void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }
class SmoothAxes : public ::testing::TestWithParam<AxisCase> {};

TEST_P(SmoothAxes, AimsAtTheFaceWithinTheLimitsEitherWayRound)
{
    const AxisCase& c = GetParam();
    Mount m;
    m.rate = 0;
    m.s.InvertPan = c.invert_pan;
    m.s.InvertTilt = c.invert_tilt;
    for (int n = 0; n < 40; ++n)
        m.step({c.face});
    EXPECT_EQ(m.s.target_pan, c.want_pan);
    EXPECT_EQ(m.s.target_tilt, c.want_tilt);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothAxes,
                         ::testing::Values(AxisCase{"Plain", false, false, {104.2, 84.8}, 104, 85},
                                           AxisCase{"InvertedPan", true, false, {104.2, 84.8}, 104, 85},
                                           AxisCase{"InvertedBoth", true, true, {77.9, 99.9}, 78, 100},
                                           AxisCase{"BeyondTheLimits", false, false, {170, 20}, 150, 45},
                                           AxisCase{"InvertedBeyondTheLimits", true, true, {10, 160}, 30, 135}),
                         [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

TEST(Smooth, AimMovesNoFasterThanTheSpeedCap)
{
    aim::SmoothSettings settings;
    settings.speed_cap = 30;  // one degree a frame at 30 frames a second
    Mount m(settings);
    m.rate = 0;
    double last = m.s.target_pan;
    for (int n = 0; n < 20; ++n) {
        m.step({{120, 90}});
        EXPECT_LE(m.s.target_pan - last, 1.0 + 1e-9) << "frame " << n;
        last = m.s.target_pan;
    }
    EXPECT_GE(last, 105);
}

// A camera that shows the picture late makes a slewing mount look farther
// from the face than it is; the aim does not take that as the face moving on.
TEST(Smooth, NoWindUpWhileTheMountIsOnItsWay)
{
    Mount m;
    m.rate = 1;  // slow servos
    const Face face{110, 90};
    m.step({face});
    EXPECT_GT(m.s.target_pan, 95);
    // The same offset as in the first frame, frame after frame, as a camera
    // lagging behind the servos would show it: the held angle moves on, and
    // held + offset with it, but the command does not follow.
    for (int n = 0; n < 10; ++n) {
        aim::SmoothFrame f;
        f.time = (n + 1) / 30.0;
        f.held_pan = 90 + n + 1, f.held_tilt = 90, f.frame_width = 960;
        f.faces = {{20 * 16.0, 0, 8 * 16.0, false}};
        m.law.step(m.s, f, m.random);
        EXPECT_LE(m.s.target_pan, face.pan) << "frame " << n;
    }
}

// --- Holding still at rest ---------------------------------------------------

struct RestCase {
    const char* name;
    Face face;
    double bias;  // the finder's scatter, degrees either way
};
void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }
class SmoothRest : public ::testing::TestWithParam<RestCase> {};

TEST_P(SmoothRest, CommandStaysPutWhileAFaceAtRestScatters)
{
    const RestCase& c = GetParam();
    Mount m;
    for (int n = 0; n < 30; ++n)
        m.step({c.face});
    const double pan = m.s.target_pan, tilt = m.s.target_tilt;
    unsigned seed = 7;
    for (int n = 0; n < 300; ++n) {
        seed = seed * 1103515245u + 12345u;
        const double a = (static_cast<int>((seed >> 16) % 201) - 100) / 100.0 * c.bias;
        const double b = (static_cast<int>((seed >> 8) % 201) - 100) / 100.0 * c.bias;
        m.step({c.face}, a, b);
        ASSERT_EQ(m.s.target_pan, pan) << "frame " << n;
        ASSERT_EQ(m.s.target_tilt, tilt) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothRest,
                         ::testing::Values(RestCase{"OnAWholeDegree", {100, 92}, 0.2},
                                           RestCase{"OnAHalfDegree", {100.5, 92.5}, 0.2},
                                           RestCase{"JustOffAHalf", {100.45, 92.55}, 0.2}),
                         [](const ::testing::TestParamInfo<RestCase>& info) { return std::string(info.param.name); });

TEST(Smooth, MovesAgainOnceTheFaceLeavesTheLargerRadius)
{
    Mount m;
    for (int n = 0; n < 40; ++n)
        m.step({{100, 90}});
    ASSERT_EQ(m.s.target_pan, 100);
    // Within the release radius it stays; beyond it it follows.
    for (int n = 0; n < 20; ++n)
        m.step({{100.9, 90}});
    EXPECT_EQ(m.s.target_pan, 100);
    for (int n = 0; n < 20; ++n)
        m.step({{101.3, 90}});
    EXPECT_EQ(m.s.target_pan, 101);
}

// --- Following a moving face -------------------------------------------------

TEST(Smooth, FollowsASteadilyMovingFaceClosely)
{
    Mount m;
    double sum = 0;
    int count = 0;
    for (int n = 0; n < 300; ++n) {
        const double t = n / 30.0;
        const Face face{95 + 1.0 * t, 92 + 0.5 * t};
        if (n >= 60) {
            sum += m.error(face) * m.error(face);
            ++count;
        }
        m.step({face});
    }
    EXPECT_LE(std::sqrt(sum / count), 0.5);
}

// --- Staying on one face -----------------------------------------------------

TEST(Smooth, StaysOnTheFollowedFaceWhenAnotherComesAndGoes)
{
    Mount m;
    const Face followed{95, 90};
    for (int n = 0; n < 30; ++n)
        ASSERT_EQ(m.step({followed}), 0);
    // Another face, listed first, walking past close by, smaller and larger.
    for (int n = 0; n < 60; ++n) {
        const Face other{85 + n * 0.4, 91, n < 30 ? 5.0 : 12.0};
        ASSERT_EQ(m.step({other, followed}), 1) << "frame " << n;
    }
    EXPECT_EQ(m.s.target_pan, 95);
}

TEST(Smooth, TakesAnotherFaceOnlyAfterTheFollowedOneHasBeenMissingAWhile)
{
    Mount m;
    for (int n = 0; n < 30; ++n)
        m.step({{95, 90}});
    // The followed face has gone; one of another size stands elsewhere.
    const Face other{100, 90, 12};
    const int switch_frames = static_cast<int>(std::ceil(m.law.settings().switch_time * m.fps));
    for (int n = 0; n < switch_frames - 1; ++n) {
        EXPECT_EQ(m.step({other}), -1) << "frame " << n;
        EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Holding);
        EXPECT_EQ(m.s.target_pan, 95);
    }
    int taken = -1;
    for (int n = 0; n < 3 && taken < 0; ++n)
        taken = m.step({other});
    EXPECT_EQ(taken, 0);
}

// The same person, suddenly elsewhere, is taken at once.
TEST(Smooth, TakesTheOnlyFaceOfTheSameSizeAtOnce)
{
    Mount m;
    for (int n = 0; n < 30; ++n)
        m.step({{95, 90}});
    EXPECT_EQ(m.step({{110, 95}}), 0);
    EXPECT_GT(m.s.target_pan, 100);
}

// --- After a loss -------------------------------------------------------------

struct LossCase {
    const char* name;
    aim::AfterLoss after;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
class SmoothLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(SmoothLoss, HoldsForTheHoldTimeThenRoamsOrGoesHomeAndRetakesAtOnce)
{
    aim::SmoothSettings settings;
    settings.after_loss = GetParam().after;
    settings.home_pan = 80, settings.home_tilt = 100;
    Mount m(settings);
    m.rate = 0;
    for (int n = 0; n < 30; ++n)
        m.step({{110, 95}});
    ASSERT_EQ(m.s.target_pan, 110);
    const int hold_frames = static_cast<int>(std::round(settings.hold_time * m.fps));
    for (int n = 0; n < hold_frames - 1; ++n) {
        m.step({});
        ASSERT_EQ(m.s.target_pan, 110) << "frame " << n;
        ASSERT_EQ(m.law.phase(), aim::SmoothPhase::Holding);
        ASSERT_FALSE(m.s.face_detected);
    }
    for (int n = 0; n < 60; ++n)
        m.step({});
    if (GetParam().after == aim::AfterLoss::Hold) {
        // Held on where the face was last seen, however long it stays away.
        EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Holding);
        EXPECT_EQ(m.s.target_pan, 110);
        EXPECT_EQ(m.s.target_tilt, 95);
    } else if (GetParam().after == aim::AfterLoss::Roam) {
        EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Roaming);
        // Classic's roaming: whole steps towards the first destination, 90/90.
        EXPECT_LT(m.s.target_pan, 110);
        EXPECT_EQ(m.s.target_pan, std::round(m.s.target_pan));
    } else {
        EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Home);
        EXPECT_EQ(m.s.target_pan, 80);
        EXPECT_EQ(m.s.target_tilt, 100);
    }
    EXPECT_EQ(m.step({{104, 93}}), 0);
    EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Tracking);
    EXPECT_TRUE(m.s.face_detected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothLoss,
                         ::testing::Values(LossCase{"Roam", aim::AfterLoss::Roam},
                                           LossCase{"Home", aim::AfterLoss::Home},
                                           LossCase{"Hold", aim::AfterLoss::Hold}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// --- Speed presets ------------------------------------------------------------

struct SpeedCase {
    const char* name;
    aim::Speed speed;
    double fps;
    double mount_rate;  // degrees a frame (0: at once)
    double largest;     // the largest step a frame the command takes
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }
class SmoothSpeed : public ::testing::TestWithParam<SpeedCase> {};

// Over a long jump, and on the way home after a loss, the command moves at
// the preset's rate, or the mount's where that is lower.
TEST_P(SmoothSpeed, CommandMovesAtThePresetsRateOrTheMounts)
{
    const SpeedCase& c = GetParam();
    aim::SmoothSettings settings;
    settings.speed_cap = aim::speed_cap_of(c.speed);
    settings.after_loss = aim::AfterLoss::Home;
    settings.home_pan = 60;
    Mount m(settings);
    m.fps = c.fps;
    m.rate = c.mount_rate;
    double largest = 0, last = m.s.target_pan;
    for (int n = 0; n < 5 * c.fps; ++n) {
        m.step({{125, 90}});
        largest = std::max(largest, std::abs(m.s.target_pan - last));
        last = m.s.target_pan;
    }
    EXPECT_NEAR(m.held_pan, 125, 0.5);
    EXPECT_NEAR(largest, c.largest, 1e-9);
    largest = 0;
    for (int n = 0; n < 8 * c.fps; ++n) {
        m.step({});
        largest = std::max(largest, std::abs(m.s.target_pan - last));
        last = m.s.target_pan;
    }
    EXPECT_EQ(m.s.target_pan, 60);
    EXPECT_NEAR(largest, c.largest, 1e-9) << "on the way home";
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothSpeed,
                         ::testing::Values(SpeedCase{"SlowAt30", aim::Speed::Slow, 30, 0, 1},
                                           SpeedCase{"NormalAt30", aim::Speed::Normal, 30, 0, 2},
                                           SpeedCase{"FastAt30", aim::Speed::Fast, 30, 0, 8},
                                           SpeedCase{"SlowAt15", aim::Speed::Slow, 15, 0, 2},
                                           // The command runs ahead of a slower mount by no more
                                           // than the law lets it (no wind-up).
                                           SpeedCase{"NormalOnASlowerMount", aim::Speed::Normal, 30, 1, 2}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

TEST(Smooth, FastIsTheLawsOwnCapAndTheOthersSlower)
{
    EXPECT_EQ(aim::speed_cap_of(aim::Speed::Fast), aim::SmoothSettings{}.speed_cap);
    EXPECT_LT(aim::speed_cap_of(aim::Speed::Normal), aim::speed_cap_of(aim::Speed::Fast));
    EXPECT_LT(aim::speed_cap_of(aim::Speed::Slow), aim::speed_cap_of(aim::Speed::Normal));
}

// --- Framing ------------------------------------------------------------------

struct FramingCase {
    const char* name;
    aim::Framing framing;
    double width, height;
    bool invert_tilt;
    Face face;
};
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
class SmoothFraming : public ::testing::TestWithParam<FramingCase> {};

// At rest the face sits within 2 % of the picture's height of the framing
// point, locked about it: the middle, or a sixth of the height above it.
TEST_P(SmoothFraming, FaceAtRestSitsAtTheFramingPoint)
{
    const FramingCase& c = GetParam();
    aim::SmoothSettings settings;
    settings.framing = c.framing;
    Mount m(settings);
    m.width = c.width, m.height = c.height;
    m.s.InvertTilt = c.invert_tilt;
    if (c.invert_tilt)
        std::swap(m.s.min_tilt, m.s.max_tilt);
    for (int n = 0; n < 90; ++n)
        m.step({c.face});
    const double point = c.framing == aim::Framing::HeadRoom ? -c.height / 6 : 0;
    EXPECT_EQ(aim::framing_offset_y(c.framing, c.height), point);
    // Where the face shows (pixels from the centre, + below).
    const double x = (c.face.pan - m.held_pan) * m.ppd();
    const double y = (c.invert_tilt ? -1 : 1) * (c.face.tilt - m.held_tilt) * m.ppd();
    EXPECT_LE(std::hypot(x, y - point), 0.02 * c.height) << "at " << x << ", " << y;
    EXPECT_TRUE(m.s.target_locked);
    EXPECT_EQ(m.law.phase(), aim::SmoothPhase::Tracking);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmoothFraming,
    ::testing::Values(FramingCase{"CentreAt960", aim::Framing::Centre, 960, 540, false, {104.3, 92.4}},
                      FramingCase{"HeadRoomAt960", aim::Framing::HeadRoom, 960, 540, false, {104.3, 92.4}},
                      FramingCase{"HeadRoomAt640", aim::Framing::HeadRoom, 640, 480, false, {84.6, 97.2}},
                      FramingCase{"HeadRoomInvertedTilt", aim::Framing::HeadRoom, 960, 540, true, {104.3, 92.4}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// --- A face picked from outside -------------------------------------------------

TEST(Smooth, FollowsAPickedFaceAndKeepsToIt)
{
    Mount m;
    const Face first{92, 90}, second{112, 92, 10};
    for (int n = 0; n < 30; ++n)
        ASSERT_EQ(m.step({first, second}), 0);
    EXPECT_FALSE(m.law.picked());
    EXPECT_EQ(m.law.faces_seen(), 2);
    m.law.follow(1);
    EXPECT_TRUE(m.law.picked());
    for (int n = 0; n < 60; ++n)
        ASSERT_EQ(m.step({first, second}), 1) << "frame " << n;
    EXPECT_LT(m.error(second), 0.6);
    // The first person hidden a moment and back: still the second.
    m.step({second});
    EXPECT_EQ(m.step({first, second}), 1);
    EXPECT_TRUE(m.law.picked());
}

struct GiveBackCase {
    const char* name;
    int index;  // handed to follow()
};
void PrintTo(const GiveBackCase& c, std::ostream* os) { *os << c.name; }
class SmoothGiveBack : public ::testing::TestWithParam<GiveBackCase> {};

// Given back, the law takes the face nearest where it aims, as at the start.
TEST_P(SmoothGiveBack, TheChoiceGivenBackTakesTheFaceNearestTheAim)
{
    Mount m;
    const Face first{92, 90}, second{112, 92, 10};
    for (int n = 0; n < 10; ++n)
        m.step({first, second});
    m.law.follow(1);
    for (int n = 0; n < 60; ++n)
        m.step({first, second});
    m.law.follow(GetParam().index);
    EXPECT_FALSE(m.law.picked());
    // Listed first now, the one the camera points at is the one taken.
    EXPECT_EQ(m.step({second, first}), 0);
    EXPECT_LT(m.error(second), 0.6);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmoothGiveBack,
                         ::testing::Values(GiveBackCase{"NoFace", -1}, GiveBackCase{"AnIndexBeyondTheFrame", 2}),
                         [](const ::testing::TestParamInfo<GiveBackCase>& info) {
                             return std::string(info.param.name);
                         });

// The pick keeps to the same switch rules: gone for the switch time, the
// law takes another face itself.
TEST(Smooth, APickedFaceGoneAWhileGivesWayToTheLawsChoice)
{
    Mount m;
    // Of another size than the picked one: not the same person, moved.
    const Face first{92, 90, 5}, second{112, 92, 10};
    for (int n = 0; n < 10; ++n)
        m.step({first, second});
    m.law.follow(1);
    for (int n = 0; n < 60; ++n)
        m.step({first, second});
    const int switch_frames = static_cast<int>(std::ceil(m.law.settings().switch_time * m.fps));
    for (int n = 0; n < switch_frames - 1; ++n)
        ASSERT_EQ(m.step({first}), -1) << "frame " << n;
    int taken = -1;
    for (int n = 0; n < 3 && taken < 0; ++n)
        taken = m.step({first});
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(m.law.picked());
}

}  // namespace
