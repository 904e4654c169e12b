// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrate through the window, closed loop: the tracker's own passes, the
// real link over a pseudo-terminal to the board simulator, whose servos turn
// the rig's camera. From the wrong settings, a calibration and Update make
// Classic lock as its law predicts for the new sensitivities, and Smooth
// within the frames the mount's own slew needs and one more; refusals say
// why and change nothing; a second press, a lost link and a missing board
// each end it as the window says.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app_fixture.h"
#include "calib/calibration.h"
#include "slew_floor.h"
#include "tools/rig/board_stand_in.h"
#include "vision/opr.h"

using namespace zarvo_test;

namespace {

constexpr int kSimRate = 3;      // degrees the simulator moves per command
constexpr int kLockRadius = 40;  // the controller's, in camera pixels

const cv::Mat& photo()
{
    static const cv::Mat face = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
    return face;
}

// The Classic law with given sensitivities on the simulator's servos, as a
// model: the frames until a face standing at `face` is first seen inside
// the lock radius, counting that frame, for a finder that sees the face
// `bias` pixels off its true centre, in pictures taken `lag` commands
// behind the last one.
struct Law {
    double ppd;
    double pan_sensitivity, tilt_sensitivity;
    bool invert_pan, invert_tilt, reversed_pan, reversed_tilt;
    int rate;  // degrees the servos move a command; 0: straight there
    int frames_to_lock(rig::Direction face, cv::Point2d bias, int lag = 0) const
    {
        double target_pan = 90, target_tilt = 90, servo_pan = 90, servo_tilt = 90;
        const auto servo_step = [this](double held, double target) {
            target = std::clamp(std::trunc(target), 0.0, 180.0);
            if (rate == 0)
                return target;
            return held + std::clamp(target - held, double(-rate), double(rate));
        };
        // Where the servos were after each command, the start first.
        std::vector<std::pair<double, double>> held{{servo_pan, servo_tilt}};
        for (int n = 1; n <= 2000; ++n) {
            const auto& seen = held[held.size() - 1 - std::min(held.size() - 1, static_cast<std::size_t>(lag))];
            const double camera_pan = reversed_pan ? 180 - seen.first : seen.first;
            const double camera_tilt = reversed_tilt ? 180 - seen.second : seen.second;
            const cv::Point2d d = cv::Point2d((face.pan - camera_pan) * ppd, (face.tilt - camera_tilt) * ppd) + bias;
            if (std::hypot(d.x, d.y) < kLockRadius)
                return n;
            target_pan += (invert_pan ? -1 : 1) * d.x / opr::kAimUnitX * pan_sensitivity;
            target_tilt += (invert_tilt ? -1 : 1) * d.y / opr::kAimUnitY * tilt_sensitivity;
            servo_pan = servo_step(servo_pan, target_pan);
            servo_tilt = servo_step(servo_tilt, target_tilt);
            held.emplace_back(servo_pan, servo_tilt);
        }
        return -1;
    }
    // The earliest and latest over a finder off by up to 5 pixels (more on
    // a finer camera) either way on either axis.
    // With pictures up to `max_lag` commands behind, the earliest over every lag.
    std::pair<int, int> lock_window(rig::Direction face, int max_lag = 0) const
    {
        const double t = 5 * std::max(1.0, ppd / rig::Scene::kPhotoPixelsPerDegree);
        std::pair<int, int> window{1 << 30, -1};
        for (int lag = 0; lag <= max_lag; ++lag)
            for (int i = -4; i <= 4; ++i)
                for (int j = -4; j <= 4; ++j) {
                    const int n = frames_to_lock(face, {t * i / 4, t * j / 4}, lag);
                    if (n < 0)
                        return {-1, -1};
                    window.first = std::min(window.first, n);
                    window.second = std::max(window.second, n);
                }
        return window;
    }
};

class WindowCalibration : public ::testing::Test {
protected:
    WorkDir work;
    CoutCapture out;
    std::unique_ptr<rig::BoardStandIn> board;
    std::shared_ptr<rig::Rig> world;
    std::unique_ptr<App> app;

    void SetUp() override
    {
        ASSERT_FALSE(photo().empty());
        if (opr::face_cascade.empty()) {
            ASSERT_TRUE(
                opr::load_face_cascade(std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml"));
        }
    }

    // The window on the rig with the wrong settings for it (Invert the
    // wrong way, sensitivity 1, field of view 60), connected unless told not
    // to.
    void start(rig::CameraOptions camera, rig::Direction face, bool connect = true,
               rig::BoardKind kind = rig::BoardKind::Simulator)
    {
        if (kind == rig::BoardKind::Simulator) {
            camera.wait_for_frame = false;
            board = std::make_unique<rig::BoardStandIn>(
                kind, ZARVO_BOARD_SIM_BIN,
                std::vector<std::string>{"--ready-delay", "100", "--rate", std::to_string(kSimRate)});
        } else {
#if ZARVO_HAVE_BOARD_EMU
            board = std::make_unique<rig::BoardStandIn>(kind, ZARVO_BOARD_EMU_BIN,
                                                        std::vector<std::string>{ZARVO_FIRMWARE_ELF});
#endif
        }
        ASSERT_TRUE(board);
        rig::PathOptions path;
        path.kind = rig::PathKind::Still;
        path.start = face;
        world = std::make_shared<rig::Rig>(camera, path, photo(), [b = board.get()] { return b->servo_angles(); });
        App::Environment environment;
        environment.open_camera = [w = world](int index) { return w->open_camera(index); };
        environment.random = [] { return 0.5; };
        // The rig's time: Smooth's law goes by it.
        environment.clock = [w = world] { return w->last_shot().time; };
        environment.enter_frame_loop = false;
        app = std::make_unique<App>(environment);
        app->MinPanlineEdit->setText("30");
        app->MaxPanlineEdit->setText("150");
        app->MinTiltlineEdit->setText("45");
        app->MaxTiltlineEdit->setText("135");
        app->PanSensivityEdit->setText("1");
        app->TiltSensivityEdit->setText("1");
        app->InvertPan_checkbox->setChecked(!camera.reversed_pan);
        app->InvertTilt_checkbox->setChecked(!camera.reversed_tilt);
        fov_edit()->setText("60");
        app->CameraIDEdit->setText("0");
        app->UpdateButton->click();
        if (!connect)
            return;
        app->COMlineEdit->setText(QString::fromStdString(board->port()));
        QMetaObject::invokeMethod(app->ConnectButton, "click", Qt::QueuedConnection);
        app->record_pass();
        ASSERT_TRUE(app->is_connected) << out.text();
    }

    // The calibration's text as the status line takes it (the line itself
    // cuts it to its width).
    QString status() const { return app->status_state(); }
    QPushButton* button() const { return app->findChild<QPushButton*>("CalibrateButton"); }
    QLineEdit* fov_edit() const { return app->findChild<QLineEdit*>("FieldOfViewEdit"); }

    // Passes until the calibration ends, at most `limit`; the passes taken.
    int calibrate(int limit = 600)
    {
        button()->click();
        int n = 0;
        while (app->calibrating() && n < limit) {
            app->record_pass();
            ++n;
        }
        return n;
    }

    // The panel's fields, as texts, to tell that nothing changed.
    QStringList panel() const
    {
        return {app->InvertPan_checkbox->isChecked() ? "pan inverted" : "pan",
                app->InvertTilt_checkbox->isChecked() ? "tilt inverted" : "tilt", app->PanSensivityEdit->text(),
                app->TiltSensivityEdit->text(), fov_edit()->text()};
    }
};

struct RigCase {
    cv::Size resolution;
    double fov;
    bool reversed_pan, reversed_tilt;
    rig::BoardKind board = rig::BoardKind::Simulator;
    // The profile chosen with the calibrated settings' Update.
    App::TrackingProfile profile = App::TrackingProfile::Classic;
};
std::string case_name(const RigCase& c)
{
    return std::to_string(c.resolution.width) + "x" + std::to_string(c.resolution.height) + "Fov" +
           std::to_string(static_cast<int>(c.fov)) + (c.reversed_pan ? "ReversedPan" : "") +
           (c.reversed_tilt ? "ReversedTilt" : "") + (c.board == rig::BoardKind::Emulator ? "OnTheEmulator" : "") +
           (c.profile == App::TrackingProfile::Smooth ? "Smooth" : "");
}
void PrintTo(const RigCase& c, std::ostream* os) { *os << case_name(c); }

class WindowCalibrationOnRig : public WindowCalibration, public ::testing::WithParamInterface<RigCase> {
protected:
    // Passes until the first locked one, at most `limit`; the count of
    // passes taken (the locked one included), or -1.
    int frames_until_locked(int limit)
    {
        for (int n = 1; n <= limit; ++n) {
            app->record_pass();
            if (app->LedMode() == 1)
                return n;
        }
        return -1;
    }

    // Classic on the calibrated sensitivities, from the mount at 90/90.
    void expect_classic_lock(const RigCase& c, rig::Direction face, double ppd)
    {
        // On the emulated firmware the servos slew in real time and show up
        // a little after the reply: the law's frames without the
        // simulator's rate, with and without that lag.
        const bool real_time = c.board == rig::BoardKind::Emulator;
        const Law law{ppd,
                      app->PanSensivity,
                      app->TiltSensivity,
                      app->InvertPan,
                      app->InvertTilt,
                      c.reversed_pan,
                      c.reversed_tilt,
                      real_time ? 0 : kSimRate};
        // A picture a frame or two behind the commands makes the law
        // overshoot, which can bring the face inside the circle a frame
        // sooner than pictures that keep up would: the window spans both.
        const auto window = law.lock_window(face, real_time ? 2 : 0);
        ASSERT_GT(window.first, 1);
        const int bound = real_time ? 2 * window.second + 30 : window.second + 10;
        const int locked_at = frames_until_locked(bound);
        RecordProperty("predicted_frames", std::to_string(window.first) + ".." + std::to_string(window.second));
        RecordProperty("lock_frames", locked_at);
        EXPECT_GE(locked_at, window.first);
        if (!real_time)
            EXPECT_LE(locked_at, window.second);
        else
            EXPECT_GT(locked_at, 0) << "no lock within " << bound << " frames";
    }

    // Smooth on the calibrated field of view and inversions, from the mount
    // at 90/90: at most a frame later than the mount itself can get there,
    // then locked and not past the face by more than half a degree. The
    // mount's rate hides a field of view somewhat off from the lock's
    // frames; the overshoot shows it.
    void expect_smooth_lock(rig::Direction face, double ppd)
    {
        ASSERT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
        const int floor = rig_test::slew_floor({90, 90}, face, kSimRate, kLockRadius / ppd);
        const int locked_at = frames_until_locked(floor + 10);
        RecordProperty("slew_floor", floor);
        RecordProperty("lock_frames", locked_at);
        ASSERT_GE(locked_at, 1) << "no lock within " << floor + 10 << " frames";
        EXPECT_LE(locked_at, floor + 1) << "the slew floor is " << floor;
        // The face stands right of and above the start (smaller tilt).
        double past = 0;
        for (int i = 0; i < 60; ++i) {
            app->record_pass();
            EXPECT_EQ(app->LedMode(), 1) << "pass " << i << " after the lock";
            const rig::Direction camera = world->last_shot().camera;
            past = std::max({past, camera.pan - face.pan, face.tilt - camera.tilt});
        }
        EXPECT_LE(past, 0.5) << "degrees past the face";
    }
};

TEST_P(WindowCalibrationOnRig, FromTheWrongSettingsCalibrateAndUpdateThenTheProfileLocksWithinItsBound)
{
    const RigCase& c = GetParam();
    const double ppd = c.resolution.width / c.fov;
    const rig::Direction face{90 + 150 / ppd, 90 - 100 / ppd};  // far off for the mount at 90/90
    rig::CameraOptions camera;
    camera.resolution = c.resolution;
    camera.field_of_view = c.fov;
    camera.reversed_pan = c.reversed_pan;
    camera.reversed_tilt = c.reversed_tilt;
    const bool real_time = c.board == rig::BoardKind::Emulator;
    camera.wait_for_frame = real_time;
    ASSERT_NO_FATAL_FAILURE(start(camera, face, true, c.board));
    const double old_pan_sensitivity = app->PanSensivity;

    const int passes = calibrate();
    ASSERT_FALSE(app->calibrating()) << status().toStdString();
    RecordProperty("calibration_passes", passes);
    EXPECT_TRUE(status().startsWith("Calibrated, press Update")) << status().toStdString();
    EXPECT_EQ(app->InvertPan_checkbox->isChecked(), c.reversed_pan);
    EXPECT_EQ(app->InvertTilt_checkbox->isChecked(), c.reversed_tilt);
    EXPECT_NEAR(fov_edit()->text().toDouble(), c.fov, 0.05 * c.fov);
    EXPECT_EQ(button()->text(), "Calibrate");
    // Filled in, not applied: the controller still runs on the old settings.
    EXPECT_EQ(app->InvertPan, !c.reversed_pan);
    EXPECT_EQ(app->InvertTilt, !c.reversed_tilt);
    EXPECT_EQ(app->PanSensivity, old_pan_sensitivity);
    // The mount is back where it started.
    EXPECT_EQ(app->target_pan, 90);
    EXPECT_EQ(app->target_tilt, 90);
    if (!real_time) {
        EXPECT_EQ(board->servo_angles().pan, 90);
        EXPECT_EQ(board->servo_angles().tilt, 90);
    }

    if (c.profile == App::TrackingProfile::Smooth)
        app->TrackingProfileCombo->setCurrentText("Smooth");
    out.clear();
    app->UpdateButton->click();
    EXPECT_EQ(out.text(), "values updated\n");
    if (c.profile == App::TrackingProfile::Smooth)
        expect_smooth_lock(face, ppd);
    else
        expect_classic_lock(c, face, ppd);
}

std::vector<RigCase> every_rig()
{
    std::vector<RigCase> cases;
    for (const auto profile : {App::TrackingProfile::Classic, App::TrackingProfile::Smooth})
        for (const cv::Size& size : rig::supported_resolutions())
            for (const double fov : {40.0, 60.0, 90.0})
                for (const bool pan : {false, true})
                    for (const bool tilt : {false, true})
                        cases.push_back({size, fov, pan, tilt, rig::BoardKind::Simulator, profile});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Representative, WindowCalibrationOnRig,
    ::testing::Values(RigCase{{640, 480}, 45, true, false},
                      RigCase{{960, 540}, 45, true, false, rig::BoardKind::Simulator, App::TrackingProfile::Smooth}),
    [](const auto& info) { return case_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Sweep, WindowCalibrationOnRig, ::testing::ValuesIn(every_rig()),
                         [](const auto& info) { return case_name(info.param); });
#if ZARVO_HAVE_BOARD_EMU
INSTANTIATE_TEST_SUITE_P(Emulated, WindowCalibrationOnRig,
                         ::testing::Values(RigCase{{640, 480}, 45, true, false, rig::BoardKind::Emulator}),
                         [](const auto& info) { return case_name(info.param); });
#endif

struct RefusalCase {
    const char* name;
    bool swapped, blank;
    const char* says;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WindowCalibrationRefuses : public WindowCalibration, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WindowCalibrationRefuses, ShowingWhyAndChangingNothing)
{
    const RefusalCase& c = GetParam();
    rig::CameraOptions camera;
    camera.swapped_servos = c.swapped;
    camera.blank_wall = c.blank;
    ASSERT_NO_FATAL_FAILURE(start(camera, {96, 93}));
    const QStringList before = panel();
    calibrate();
    ASSERT_FALSE(app->calibrating());
    EXPECT_TRUE(status().startsWith("Calibration refused. ")) << status().toStdString();
    EXPECT_TRUE(status().contains(c.says)) << status().toStdString();
    EXPECT_EQ(panel(), before);
    EXPECT_EQ(board->servo_angles().pan, 90);
    EXPECT_EQ(board->servo_angles().tilt, 90);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCalibrationRefuses,
                         ::testing::Values(RefusalCase{"SwappedServos", true, false, "The servos are swapped"},
                                           RefusalCase{"BlankWall", false, true, "Nothing to measure"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowCalibration, ASecondPressCancelsAndTheMountGoesBack)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    const QStringList before = panel();
    button()->click();
    EXPECT_EQ(button()->text(), "Cancel calibration");
    bool moved = false;
    for (int i = 0; i < 12; ++i) {
        app->record_pass();
        moved = moved || board->servo_angles().pan != 90;
        EXPECT_TRUE(status().startsWith("Calibrating")) << status().toStdString();
    }
    EXPECT_TRUE(moved);
    button()->click();
    EXPECT_FALSE(app->calibrating());
    EXPECT_TRUE(status().contains("Calibration cancelled")) << status().toStdString();
    EXPECT_EQ(button()->text(), "Calibrate");
    // The next command sends the mount back to the start; from then on the
    // aiming takes over again.
    EXPECT_EQ(app->target_pan, 90);
    EXPECT_EQ(app->target_tilt, 90);
    EXPECT_EQ(panel(), before);
}

TEST_F(WindowCalibration, PauseHoldsItAndResumeCarriesItOnToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    button()->click();
    for (int i = 0; i < 8; ++i)
        app->record_pass();
    app->PauseButton->click();
    ASSERT_FALSE(app->rec);
    EXPECT_TRUE(app->calibrating());
    const QString paused_at = status();
    EXPECT_TRUE(paused_at.startsWith("Calibrating")) << paused_at.toStdString();
    // Resume runs the frame loop until it is paused again: here, once the
    // calibration has ended (or after far more passes than it takes).
    int passes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++passes;
        if (!app->calibrating() || passes > 2000)
            app->PauseButton->click();
    });
    watch.start(0);
    app->PauseButton->click();
    watch.stop();
    EXPECT_FALSE(app->calibrating());
    EXPECT_TRUE(status().startsWith("Calibrated, press Update")) << status().toStdString();
    EXPECT_NEAR(fov_edit()->text().toDouble(), 60, 3);
}

// Update and the manual-aiming box during a calibration: the first ends it
// (the limits it keeps within may have changed), the second must not move
// the mount off its course.
TEST_F(WindowCalibration, UpdateEndsItAndManualAimingLeavesItsTargetsAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    button()->click();
    for (int i = 0; i < 8; ++i)
        app->record_pass();
    const double pan = app->target_pan, tilt = app->target_tilt;
    ASSERT_NE(pan, 90) << "out on a pan move, where the random draw (the middle of the limits) is not";
    app->Manual_checkbox->setChecked(true);
    app->Manual_checkbox->setChecked(false);  // leaving it draws random targets
    EXPECT_EQ(app->target_pan, pan);
    EXPECT_EQ(app->target_tilt, tilt);
    EXPECT_TRUE(app->calibrating());
    app->UpdateButton->click();
    EXPECT_FALSE(app->calibrating());
    EXPECT_TRUE(status().contains("the settings changed")) << status().toStdString();
    EXPECT_EQ(app->target_pan, 90);
    EXPECT_EQ(app->target_tilt, 90);
}

TEST_F(WindowCalibration, WithoutTheBoardSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}, false));
    button()->click();
    EXPECT_FALSE(app->calibrating());
    EXPECT_EQ(status(), "Calibrate needs the board: press Connect first.");
}

TEST_F(WindowCalibration, ALostLinkEndsItAsAnyLostConnection)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    const QStringList before = panel();
    button()->click();
    for (int i = 0; i < 6; ++i)
        app->record_pass();
    ASSERT_TRUE(app->calibrating());
    ASSERT_EQ(::kill(board->pid(), SIGKILL), 0);
    for (int i = 0; i < 5 && app->calibrating(); ++i)
        app->record_pass();
    EXPECT_FALSE(app->calibrating());
    EXPECT_FALSE(app->is_connected);
    EXPECT_TRUE(app->COMConnectLabel->text().contains("lost")) << app->COMConnectLabel->text().toStdString();
    EXPECT_TRUE(status().contains("connection to the board was lost")) << status().toStdString();
    EXPECT_EQ(panel(), before);
}

}  // namespace
