// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrate: the window's side of a calibration (calib/). One step runs in
// each frame-loop pass, so the window stays responsive; the result goes into
// the panel's fields only, marked, for the user to take with Update.
#include "app/App.h"

#include <cmath>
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
const char kPaused[] = "Calibrating, paused: press Resume to carry on.";
// A field Calibrate filled: tinted blue (apart from the yellow of a change
// waiting for Update), and its tip says so.
const char kCalibratedTip[] = "Calibrate set this: press Update to apply it, or change it.";
const char kCalibratedBackground[] = "background-color: #d6eaff;";

QString milliseconds(double seconds) { return QString::number(std::lround(seconds * 1000)); }
}  // namespace

void App::init_calibration()
{
    camera_delay_edit = find_widget<QLineEdit>("CameraDelayEdit");
    servo_lag_edit = find_widget<QLineEdit>("ServoLagEdit");
    // A field the user changes is the user's again.
    for (QLineEdit* field : {FieldOfViewEdit, PanSensivityEdit, TiltSensivityEdit, camera_delay_edit, servo_lag_edit})
        if (field)
            QObject::connect(field, &QLineEdit::textEdited, this, [this, field] { clear_calibrated_marks(field); });
    for (QCheckBox* box : {InvertPan_checkbox, InvertTilt_checkbox})
        QObject::connect(box, &QCheckBox::clicked, this, [this, box] { clear_calibrated_marks(box); });
    if (!calib_button)
        return;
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
    // Paused, no pass runs and the calibration waits: the line says so
    // (after the click's own handler, which at a Resume returns only once
    // the loop it runs is paused again).
    QObject::connect(PauseButton, &QPushButton::clicked, this, [this] {
        if (calibration && !rec)
            set_status_state(QString::fromLatin1(kPaused));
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
    if (!cap || !cap->isOpened() || camera_width == 0) {
        end_calibration(QStringLiteral("Calibration refused. ") + QString::fromLatin1(calib::Calibration::kNoPicture));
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
    clear_calibrated_marks();
    calib_button->setText(QStringLiteral("Cancel calibration"));
    set_status_state(rec ? QStringLiteral("Calibrating: holding still") : QString::fromLatin1(kPaused));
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
    std::optional<calib::Reply> reply;
    bool pan_ok = false, tilt_ok = false;
    const double pan = current_pan.toDouble(&pan_ok), tilt = current_tilt.toDouble(&tilt_ok);
    if (pan_ok && tilt_ok)
        reply = calib::Reply{{pan, tilt}, last_reply_time};
    // The frame's time: the clock just after it was read.
    const calib::Step step = calibration->step(frame, env.clock(), reply);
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
    end_calibration(take_calibration());
}

QString App::take_calibration()
{
    const calib::Result& r = *calibration->result();
    const auto fill = [this](QLineEdit* field, const QString& text) {
        if (!field)
            return;
        field->setText(text);
        mark_calibrated(field);
    };
    const auto fill_box = [this](QCheckBox* box, bool checked) {
        box->setChecked(checked);
        mark_calibrated(box);
    };
    fill_box(InvertPan_checkbox, r.invert_pan);
    fill_box(InvertTilt_checkbox, r.invert_tilt);
    const QString fov = QString::number(r.field_of_view, 'f', 1);
    fill(FieldOfViewEdit, fov);
    fill(PanSensivityEdit, QString::number(r.pan_sensitivity, 'f', 3));
    fill(TiltSensivityEdit, QString::number(r.tilt_sensitivity, 'f', 3));
    const auto way = [](bool inverted) {
        return inverted ? QStringLiteral("inverted") : QStringLiteral("not inverted");
    };
    QString text =
        QStringLiteral("Calibrated, press Update to apply: pan %1, tilt %2, field of view %3 degrees, "
                       "sensitivities %4 (pan) and %5 (tilt)")
            .arg(way(r.invert_pan), way(r.invert_tilt), fov, PanSensivityEdit->text(), TiltSensivityEdit->text());
    // The timing only where the form has its fields.
    if (camera_delay_edit || servo_lag_edit) {
        if (r.timing) {
            fill(camera_delay_edit, milliseconds(r.timing->delay));
            fill(servo_lag_edit, milliseconds(r.timing->lag));
            text += QStringLiteral(", camera delay %1 ms, servo lag %2 ms")
                        .arg(milliseconds(r.timing->delay), milliseconds(r.timing->lag));
        } else {
            text += QStringLiteral(". The camera delay and the servo lag were not measured, and their fields are as "
                                   "they were: ") +
                    QString::fromStdString(r.timing_refusal);
        }
    }
    return text + ".";
}

void App::mark_calibrated(QWidget* field)
{
    clear_calibrated_marks(field);
    const QString own = field->styleSheet();
    calibrated_fields.push_back({field, own, field->toolTip()});
    // A sheet of bare declarations is the field's own rule.
    const QString kind = QString::fromLatin1(field->metaObject()->className());
    const QString kept = own.isEmpty() || own.contains('{') ? own : kind + " { " + own + " }";
    field->setStyleSheet(kept + "\n" + kind + " { " + QString::fromLatin1(kCalibratedBackground) + " }");
    field->setToolTip(QString::fromLatin1(kCalibratedTip));
}

void App::clear_calibrated_marks(QWidget* field)
{
    for (auto marked = calibrated_fields.begin(); marked != calibrated_fields.end();) {
        if (field && marked->widget != field) {
            ++marked;
            continue;
        }
        marked->widget->setStyleSheet(marked->style_sheet);
        marked->widget->setToolTip(marked->tool_tip);
        marked = calibrated_fields.erase(marked);
    }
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
    if (calib_button)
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
