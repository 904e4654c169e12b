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
#include <functional>
#include <iostream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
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
        // The panel's camera delay and servo lag: the rig camera's own.
        for (const auto& [name, ms] :
             {std::pair{"CameraDelayEdit", camera.delay_ms}, {"ServoLagEdit", camera.servo_lag_ms}})
            if (QLineEdit* edit = app->find_widget<QLineEdit>(name))
                edit->setText(QString::number(ms));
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

    QLineEdit* delay_edit() const { return app->findChild<QLineEdit*>("CameraDelayEdit"); }
    QLineEdit* lag_edit() const { return app->findChild<QLineEdit*>("ServoLagEdit"); }
    // Whether a field carries Calibrate's mark: its tint and its tip.
    static bool marked(const QWidget* field)
    {
        return field->styleSheet().contains("#d6eaff") && field->toolTip().startsWith("Calibrate set this");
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

// --- A late camera on lagging servos ----------------------------------------

struct ChainCase {
    int delay_frames;
    double lag_ms;
};
std::string chain_name(const ChainCase& c)
{
    return std::to_string(c.delay_frames) + "FramesLateLag" + std::to_string(static_cast<int>(c.lag_ms)) + "ms";
}
void PrintTo(const ChainCase& c, std::ostream* os) { *os << chain_name(c); }

class WindowCalibrationOnALateCamera : public WindowCalibration, public ::testing::WithParamInterface<ChainCase> {};

// Through the window and the board simulator, on the rig's late camera and
// lagging servos: the delay and the lag in their fields with the rest, each
// field it filled marked until Update.
TEST_P(WindowCalibrationOnALateCamera, FillsTheDelayAndTheLagAndMarksWhatItFilled)
{
    const ChainCase& c = GetParam();
    rig::CameraOptions camera;
    camera.resolution = {960, 540};
    camera.reversed_pan = true;
    camera.delay_ms = 1000.0 * c.delay_frames / camera.fps;
    camera.servo_lag_ms = c.lag_ms;
    camera.servo_speed = 600;
    ASSERT_NO_FATAL_FAILURE(start(camera, {96, 93}));
    ASSERT_TRUE(delay_edit() && lag_edit());
    // Far from the rig's, so that what it fills is its own.
    delay_edit()->setText("400");
    lag_edit()->setText("400");
    const QString own_tip = fov_edit()->toolTip(), own_sheet = fov_edit()->styleSheet();
    calibrate();
    ASSERT_FALSE(app->calibrating()) << status().toStdString();
    ASSERT_TRUE(status().startsWith("Calibrated, press Update")) << status().toStdString();
    EXPECT_TRUE(
        status().contains(", camera delay " + delay_edit()->text() + " ms, servo lag " + lag_edit()->text() + " ms."))
        << status().toStdString();
    EXPECT_TRUE(app->InvertPan_checkbox->isChecked());
    EXPECT_FALSE(app->InvertTilt_checkbox->isChecked());
    EXPECT_NEAR(fov_edit()->text().toDouble(), 60, 0.05 * 60);
    EXPECT_NEAR(delay_edit()->text().toDouble(), camera.delay_ms, 15);
    EXPECT_NEAR(lag_edit()->text().toDouble(), c.lag_ms, std::max(0.3 * c.lag_ms, 5.0));
    RecordProperty("delay_ms", delay_edit()->text().toStdString());
    RecordProperty("lag_ms", lag_edit()->text().toStdString());
    const std::vector<QWidget*> filled{app->InvertPan_checkbox,
                                       app->InvertTilt_checkbox,
                                       app->PanSensivityEdit,
                                       app->TiltSensivityEdit,
                                       fov_edit(),
                                       delay_edit(),
                                       lag_edit()};
    for (QWidget* field : filled)
        EXPECT_TRUE(marked(field)) << field->objectName().toStdString();
    EXPECT_FALSE(marked(app->MinPanlineEdit));
    app->UpdateButton->click();
    for (QWidget* field : filled)
        EXPECT_FALSE(marked(field)) << field->objectName().toStdString();
    EXPECT_EQ(fov_edit()->toolTip(), own_tip);
    EXPECT_EQ(fov_edit()->styleSheet(), own_sheet);
}

std::vector<ChainCase> every_chain()
{
    std::vector<ChainCase> cases;
    for (const int delay : {0, 1, 2, 3})
        for (const double lag : {0.0, 50.0, 100.0})
            cases.push_back({delay, lag});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Representative, WindowCalibrationOnALateCamera, ::testing::Values(ChainCase{2, 50}),
                         [](const auto& info) { return chain_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Sweep, WindowCalibrationOnALateCamera, ::testing::ValuesIn(every_chain()),
                         [](const auto& info) { return chain_name(info.param); });

// A field the user changes is the user's again; the others keep their mark.
TEST_F(WindowCalibration, AFieldTheUserChangesLosesItsMark)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    calibrate();
    ASSERT_TRUE(status().startsWith("Calibrated, press Update")) << status().toStdString();
    ASSERT_TRUE(marked(fov_edit()));
    QTest::keyClicks(fov_edit(), "5");
    EXPECT_FALSE(marked(fov_edit()));
    EXPECT_TRUE(fov_edit()->toolTip().isEmpty());
    QTest::mouseClick(app->InvertTilt_checkbox, Qt::LeftButton, {}, app->InvertTilt_checkbox->rect().center());
    EXPECT_FALSE(marked(app->InvertTilt_checkbox));
    EXPECT_TRUE(marked(app->PanSensivityEdit));
    EXPECT_TRUE(marked(delay_edit()));
    // A second calibration marks afresh what it fills.
    calibrate();
    EXPECT_TRUE(marked(fov_edit()));
    EXPECT_TRUE(marked(app->InvertTilt_checkbox));
}

// A camera that gives too few pictures to time the moves: the rest is
// calibrated, the delay and the lag are left as they were and not marked.
TEST_F(WindowCalibration, ASlowCameraLeavesTheDelayAndTheLagAsTheyWere)
{
    rig::CameraOptions camera;
    camera.fps = 8;
    camera.delay_ms = 70;
    camera.servo_lag_ms = 60;
    ASSERT_NO_FATAL_FAILURE(start(camera, {96, 93}));
    delay_edit()->setText("45");
    lag_edit()->setText("80");
    calibrate();
    ASSERT_TRUE(status().startsWith("Calibrated, press Update")) << status().toStdString();
    EXPECT_TRUE(status().endsWith(". The camera delay and the servo lag were not measured, and their fields are as "
                                  "they were: the camera gives a picture only every 125 ms, and timing the moves "
                                  "needs one every 100 ms or sooner."))
        << status().toStdString();
    EXPECT_NEAR(fov_edit()->text().toDouble(), 60, 3);
    EXPECT_TRUE(marked(fov_edit()));
    EXPECT_EQ(delay_edit()->text(), "45");
    EXPECT_EQ(lag_edit()->text(), "80");
    EXPECT_FALSE(marked(delay_edit()));
    EXPECT_FALSE(marked(lag_edit()));
}

// --- What it says when it cannot start --------------------------------------

struct StartCase {
    const char* name;
    std::function<void(App&)> set_up;  // after the start, before the press
    const char* says;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class WindowCalibrationCannotStart : public WindowCalibration, public ::testing::WithParamInterface<StartCase> {};

TEST_P(WindowCalibrationCannotStart, SaysWhyAtOnceAndSendsNoMove)
{
    const StartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    c.set_up(*app);
    app->record_pass();
    const QStringList before = panel();
    const double pan = app->target_pan, tilt = app->target_tilt;
    button()->click();
    EXPECT_FALSE(app->calibrating());
    EXPECT_EQ(status().toStdString(), c.says);
    EXPECT_EQ(button()->text(), "Calibrate");
    EXPECT_EQ(app->target_pan, pan);
    EXPECT_EQ(app->target_tilt, tilt);
    EXPECT_EQ(panel(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCalibrationCannotStart,
    ::testing::Values(
        // The rig has camera 0 only.
        StartCase{"NoPicture",
                  [](App& a) {
                      a.CameraIDEdit->setText("1");
                      a.UpdateButton->click();
                  },
                  "Calibration refused. No picture from the camera: check that it is plugged in and that Camera ID "
                  "names it, press Update, then calibrate again."},
        // Limits in force past the servos' range (as an old settings file
        // may hold them); inverted, each axis's fields hold 150 and 30,
        // and 135 and 45.
        StartCase{"LimitsPastTheServos",
                  [](App& a) {
                      a.min_tilt = -5;
                      a.max_pan = 500;
                  },
                  "Calibration refused. The pan limits are 150 and 500 and the tilt limits are -5 and 45: the servos "
                  "turn from 0 to 180 degrees, and every limit must lie within that. Correct them, press Update, "
                  "then calibrate again."},
        StartCase{"NoRoom",
                  [](App& a) {
                      a.MinTiltlineEdit->setText("90");
                      a.MaxTiltlineEdit->setText("91");
                      a.UpdateButton->click();
                  },
                  "Calibration refused. No room to calibrate: it turns each axis by 2 degrees or more within its "
                  "limits, and the tilt limits are 90 and 91. Set limits at least 2 degrees apart, press Update, then "
                  "calibrate again."}),
    [](const auto& info) { return std::string(info.param.name); });

// Paused, no pass runs: pressed then, or paused during it, it says so;
// Resume carries it on.
TEST_F(WindowCalibration, PausedItSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(start(rig::CameraOptions{}, {96, 93}));
    app->PauseButton->click();
    ASSERT_FALSE(app->rec);
    button()->click();
    EXPECT_TRUE(app->calibrating());
    EXPECT_EQ(status(), "Calibrating, paused: press Resume to carry on.");
    // Resumed for a few passes, then paused again.
    int passes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (++passes == 25)
            app->PauseButton->click();
    });
    watch.start(0);
    app->PauseButton->click();
    watch.stop();
    EXPECT_TRUE(app->calibrating());
    EXPECT_EQ(status(), "Calibrating, paused: press Resume to carry on.");
    ASSERT_TRUE(app->StatusLine);
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibrating, paused")) << app->StatusLine->text().toStdString();
}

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
    // Out on the pan moves, a few passes on.
    bool moved = false;
    for (int i = 0, after = 0; i < 60 && after < 4; ++i) {
        app->record_pass();
        moved = moved || board->servo_angles().pan != 90;
        after += moved;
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
    for (int i = 0; i < 60 && app->target_pan == 90; ++i)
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
    // The outcome stands whole on the line and in its tip, the port's loss
    // left to the panel's label.
    ASSERT_TRUE(app->StatusLine);
    for (const QString& shown : {app->StatusLine->text(), app->StatusLine->toolTip()})
        EXPECT_FALSE(shown.contains(".:")) << shown.toStdString();
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibration stopped")) << app->StatusLine->text().toStdString();
}

}  // namespace
