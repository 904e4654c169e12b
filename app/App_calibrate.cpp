// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrate: the window's side of a calibration (calib/). One step runs in
// each frame-loop pass, so the window stays responsive; the result goes into
// the panel's fields only, for the user to take with Update.
#include "app/App.h"

#include <optional>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "calib/calibration.h"

namespace {
// How long a calibration's outcome stays on the status line.
constexpr int kCalibrationOutcomeMs = 15000;
}  // namespace

void App::init_calibration()
{
    if (!calib_button)
        return;  // a form without Calibrate has no calibration
    QObject::connect(calib_button, &QPushButton::clicked, this, [this] { calibrate(); });
    // Settings applied during a calibration may change the limits it keeps
    // within and the camera it measures with: it ends there.
    QObject::connect(UpdateButton, &QPushButton::clicked, this, [this] {
        if (calibration) {
            calibration->cancel();
            end_calibration(QStringLiteral("Calibration cancelled: the settings changed. Press Calibrate again."));
        } else {
            // The outcome has been read and taken (or not): the line shows
            // the tracker's state again.
            clear_calibration_state();
        }
    });
    // Leaving manual aiming draws new targets; the calibration keeps its own.
    QObject::connect(Manual_checkbox, &QCheckBox::stateChanged, this, [this] {
        if (calibration) {
            target_pan = calibration->targets().pan;
            target_tilt = calibration->targets().tilt;
        }
    });
}

void App::clear_calibration_state()
{
    if (!calibration && !status_state().isEmpty())
        set_status_state(QString());
}

void App::calibrate()
{
    if (calibration) {
        calibration->cancel();
        end_calibration(QStringLiteral("Calibration cancelled: the mount goes back to where it was."));
        return;
    }
    if (!is_connected) {
        // Said as an outcome is, so that it gives way as one does.
        end_calibration(QStringLiteral("Calibrate needs the board: press Connect first."));
        return;
    }
    calib::Setup setup;
    setup.start = {target_pan, target_tilt};
    setup.pan_limit_a = min_pan;
    setup.pan_limit_b = max_pan;
    setup.tilt_limit_a = min_tilt;
    setup.tilt_limit_b = max_tilt;
    setup.invert_pan = InvertPan;
    setup.invert_tilt = InvertTilt;
    calibration = std::make_shared<calib::Calibration>(setup);
    if (!calibration->running()) {
        end_calibration(QString::fromStdString("Calibration refused. " + calibration->refusal()));
        return;
    }
    calib_button->setText(QStringLiteral("Cancel calibration"));
    set_status_state(QStringLiteral("Calibrating: holding still"));
}

void App::calibration_pass(const cv::Mat& frame)
{
    if (!is_connected) {
        // The link has said so in its own line; the mount is left where the
        // board last held it.
        calibration->cancel();
        end_calibration(QStringLiteral("Calibration stopped: the connection to the board was lost."));
        return;
    }
    std::optional<calib::Angles> held;
    bool pan_ok = false, tilt_ok = false;
    const double pan = current_pan.toDouble(&pan_ok), tilt = current_tilt.toDouble(&tilt_ok);
    if (pan_ok && tilt_ok)
        held = calib::Angles{pan, tilt};
    const calib::Step step = calibration->step(frame, held);
    target_pan = step.targets.pan;
    target_tilt = step.targets.tilt;
    if (calibration->running()) {
        set_status_state(QString::fromStdString(step.status));
        return;
    }
    if (calibration->state() == calib::Calibration::State::Refused) {
        end_calibration(QString::fromStdString("Calibration refused. " + calibration->refusal()));
        return;
    }
    const calib::Result& r = *calibration->result();
    InvertPan_checkbox->setChecked(r.invert_pan);
    InvertTilt_checkbox->setChecked(r.invert_tilt);
    const QString fov = QString::number(r.field_of_view, 'f', 1);
    if (FieldOfViewEdit)
        FieldOfViewEdit->setText(fov);
    PanSensivityEdit->setText(QString::number(r.pan_sensitivity, 'f', 3));
    TiltSensivityEdit->setText(QString::number(r.tilt_sensitivity, 'f', 3));
    const auto way = [](bool inverted) {
        return inverted ? QStringLiteral("inverted") : QStringLiteral("not inverted");
    };
    end_calibration(
        QStringLiteral("Calibrated, press Update to apply: pan %1, tilt %2, field of view %3 degrees, "
                       "sensitivities %4 (pan) and %5 (tilt).")
            .arg(way(r.invert_pan), way(r.invert_tilt), fov, PanSensivityEdit->text(), TiltSensivityEdit->text()));
}

void App::end_calibration(const QString& text)
{
    if (calibration) {
        // The start's angles, once more: a cancel ends it between passes.
        const calib::Angles start = calibration->setup().start;
        target_pan = start.pan;
        target_tilt = start.tilt;
    }
    calibration.reset();
    calib_button->setText(QStringLiteral("Calibrate"));
    show_message(WindowMessage::Calibrate, text);
    set_status_state(text);
    // The outcome stays on the line for a while, then the tracker's state
    // comes back (at once with the next Update).
    QTimer::singleShot(kCalibrationOutcomeMs, this, [this, text] {
        if (status_state() == text)
            clear_calibration_state();
    });
}
