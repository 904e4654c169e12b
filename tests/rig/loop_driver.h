// SPDX-License-Identifier: GPL-3.0-or-later
// The tracker's own window on the rig, pass by pass: the rig's camera in
// simulated time, the real link over a pseudo-terminal to the board
// simulator, whose servos turn the camera. For the tests and the tracking
// benchmark that drive whole runs and look at what was sent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMetaObject>
#include <QPushButton>

#include "app/App.h"
#include "tools/rig/board_stand_in.h"
#include "tools/rig/rig.h"

namespace rig_loop {

// Degrees the simulator moves a servo per command.
inline constexpr int kSimRate = 3;

struct Setup {
    rig::PathOptions path;
    // At 960 x 540, stepped frame by frame; its chain (the picture's delay,
    // the servos' lag and speed, the frames' jitter) ideal unless set here.
    rig::CameraOptions camera;
    // The panel's limits as typed: the wide ones by default.
    int min_pan = 30, max_pan = 150, min_tilt = 45, max_tilt = 135;
    const char* sensitivity = "1";
    // Empty: the panel's profile is left as the form has it.
    std::string profile;
    std::string field_of_view;  // empty: as the form has it
    // The Smooth profile's face finder ("Cascade", "Neural"); empty: as the
    // form has it. The neural one needs its model in the working directory.
    std::string finder;
    // Smooth's operator choices, as the panel's lists name them ("Head
    // room", "Slow", "Go home"...); empty: as the form has them.
    std::string framing, speed, after_loss;
    // The panel's camera delay and servo lag (milliseconds); empty: the
    // rig camera's own, as a calibration would find them.
    std::string camera_delay, servo_lag;
    int rate = kSimRate;
    // The real firmware on the emulated board instead, in real time (the
    // camera then keeps its frame times).
    bool emulator = false;
    // Whether to press Connect once the panel is applied; the port field
    // holds the board's port either way.
    bool connect = true;

    Setup()
    {
        camera.resolution = {960, 540};
        camera.wait_for_frame = false;
    }
};

// What one pass left behind: the command it sent and the picture it worked on.
struct Pass {
    std::string command;
    double target_pan = 0, target_tilt = 0;
    int led = 0;
    bool found = false;
    rig::Rig::Shot shot;
    bool locked() const { return led == 1; }
};

// Changes of direction of the whole-degree commands on either axis, as the
// servos get them, per second of `run` from pass `from` on.
inline double reversals_per_second(const std::vector<Pass>& run, double fps, size_t from = 0)
{
    if (run.size() <= from + 1)
        return 0;
    int reversals = 0;
    for (const bool pan : {true, false}) {
        int last_sign = 0;
        for (size_t i = from + 1; i < run.size(); ++i) {
            const double step = pan ? std::trunc(run[i].target_pan) - std::trunc(run[i - 1].target_pan)
                                    : std::trunc(run[i].target_tilt) - std::trunc(run[i - 1].target_tilt);
            const int sign = (step > 0) - (step < 0);
            if (sign != 0) {
                reversals += last_sign != 0 && sign != last_sign;
                last_sign = sign;
            }
        }
    }
    return reversals / ((run.size() - from) / fps);
}

// The mount's largest slew rate on either axis over `run` (degrees a
// second), taken over three frames at a time so that the whole-degree
// steps of a slow speed count at their mean.
inline double largest_slew(const std::vector<Pass>& run, double fps)
{
    constexpr size_t kFrames = 3;
    double largest = 0;
    for (size_t i = kFrames; i < run.size(); ++i) {
        const rig::Direction a = run[i - kFrames].shot.camera, b = run[i].shot.camera;
        largest = std::max({largest, std::abs(b.pan - a.pan), std::abs(b.tilt - a.tilt)});
    }
    return largest * fps / kFrames;
}

// Where a direction shows on the window's 960 x 540 picture of a shot.
inline QPoint on_picture(const rig::Rig::Shot& shot, rig::Direction at, double ppd, cv::Size resolution)
{
    const double x = resolution.width / 2.0 + (at.pan - shot.camera.pan) * ppd;
    const double y = resolution.height / 2.0 + (at.tilt - shot.camera.tilt) * ppd;
    return QPoint(static_cast<int>(x * 960 / resolution.width), static_cast<int>(y * 540 / resolution.height));
}

// A left click on the window's picture at `at`.
inline void click_picture(App& app, QPoint at)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), QPointF(app.label->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app.label, &event);
    }
}

class Loop {
public:
    // Starts the simulator, the rig and the window, applies the panel and
    // connects (unless told not to); `error` says what failed (empty: ready).
    Loop(const Setup& setup, const cv::Mat& photo, std::string* error)
    {
        if (setup.emulator) {
#if ZARVO_HAVE_BOARD_EMU
            board = std::make_unique<rig::BoardStandIn>(rig::BoardKind::Emulator, ZARVO_BOARD_EMU_BIN,
                                                        std::vector<std::string>{ZARVO_FIRMWARE_ELF});
#else
            *error = "no emulated board in this build";
            return;
#endif
        } else {
            board = std::make_unique<rig::BoardStandIn>(
                rig::BoardKind::Simulator, ZARVO_BOARD_SIM_BIN,
                std::vector<std::string>{"--ready-delay", "100", "--rate", std::to_string(setup.rate)});
        }
        world = std::make_shared<rig::Rig>(setup.camera, setup.path, photo,
                                           [b = board.get()] { return b->servo_angles(); });
        App::Environment environment;
        environment.open_camera = [w = world](int index) { return w->open_camera(index); };
        environment.random = [] { return 0.5; };
        // The rig's clock: Smooth's law and the times of the board's replies go by it.
        environment.clock = [w = world] { return w->now(); };
        environment.enter_frame_loop = false;
        app = std::make_unique<App>(environment);

        app->MinPanlineEdit->setText(QString::number(setup.min_pan));
        app->MaxPanlineEdit->setText(QString::number(setup.max_pan));
        app->MinTiltlineEdit->setText(QString::number(setup.min_tilt));
        app->MaxTiltlineEdit->setText(QString::number(setup.max_tilt));
        app->PanSensivityEdit->setText(setup.sensitivity);
        app->TiltSensivityEdit->setText(setup.sensitivity);
        app->CameraIDEdit->setText("0");
        if (!setup.profile.empty())
            app->TrackingProfileCombo->setCurrentText(QString::fromStdString(setup.profile));
        if (!setup.field_of_view.empty())
            app->FieldOfViewEdit->setText(QString::fromStdString(setup.field_of_view));
        if (!setup.finder.empty()) {
            if (auto* finder = app->find_widget<QComboBox>("FinderCombo"))
                finder->setCurrentText(QString::fromStdString(setup.finder));
        }
        for (const auto& [name, value] : {std::pair{"FramingCombo", &setup.framing},
                                          std::pair{"SpeedCombo", &setup.speed},
                                          std::pair{"AfterLossCombo", &setup.after_loss}}) {
            auto* list = app->find_widget<QComboBox>(name);
            if (!value->empty() && list)
                list->setCurrentText(QString::fromStdString(*value));
            if (!value->empty() && (!list || list->currentText() != QString::fromStdString(*value))) {
                *error = std::string("the form's ") + name + " has no " + *value;
                return;
            }
        }
        const auto chain_field = [this](const char* name, const std::string& typed, double rig_ms) {
            if (QLineEdit* edit = app->find_widget<QLineEdit>(name))
                edit->setText(typed.empty() ? QString::number(rig_ms, 'g', 17) : QString::fromStdString(typed));
        };
        chain_field("CameraDelayEdit", setup.camera_delay, setup.camera.delay_ms);
        chain_field("ServoLagEdit", setup.servo_lag, setup.camera.servo_lag_ms);
        app->update_angles();

        app->COMlineEdit->setText(QString::fromStdString(board->port()));
        if (!setup.connect)
            return;
        // Connect lands in a pass's event pump; that pass sends <90,90,0>.
        QMetaObject::invokeMethod(app->ConnectButton, "click", Qt::QueuedConnection);
        app->record_pass();
        if (!app->is_connected)
            *error = "no connection to the simulator on " + board->port();
    }

    Pass pass()
    {
        app->record_pass();
        Pass p;
        p.command = app->servo_command().toStdString();
        p.target_pan = app->target_pan;
        p.target_tilt = app->target_tilt;
        p.led = app->LedMode();
        p.found = app->face_detected;
        p.shot = world->last_shot();
        return p;
    }
    std::vector<Pass> passes(int n)
    {
        std::vector<Pass> run;
        for (int i = 0; i < n; ++i)
            run.push_back(pass());
        return run;
    }

    std::unique_ptr<rig::BoardStandIn> board;
    std::shared_ptr<rig::Rig> world;
    std::unique_ptr<App> app;
};

// One line a pass, for a failing test's output.
inline std::string trace_line(const Pass& p)
{
    char line[200];
    std::snprintf(line, sizeof line, "frame %ld servo %.2f %.2f targets %.3f %.3f %s%s\n", p.shot.frame,
                  p.shot.servo.pan, p.shot.servo.tilt, p.target_pan, p.target_tilt, p.command.c_str(),
                  p.shot.face ? "" : " (no one in the room)");
    return line;
}

}  // namespace rig_loop
