// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profiles: the Smooth profile's pass, the panel's profile,
// field of view, camera delay and servo lag, and the profile file that
// keeps them beside init.pkl.
#include "app/App.h"

#include <sys/stat.h>

#include <cmath>

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>

#include "app/panel_numbers.h"
#include "app/profile_file.h"
#include "fileio/file_store.h"
#include "vision/opr.h"

const char* const App::kProfileFile = "tracking.conf";

namespace {
// The file holds two short lines; anything much larger is not one.
constexpr std::size_t kMaxProfileFileBytes = 1 << 16;

// Whether a regular file (or a link to one) goes by `name`.
bool regular_file_there(const char* name)
{
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The angle a reply carries, or `fallback` while there is none.
double held_angle(const QString& reply, double fallback)
{
    bool ok = false;
    const double value = reply.toDouble(&ok);
    return ok ? value : fallback;
}

// The panel's milliseconds as the pairing takes them, and back.
aim::CameraChain chain_of(double delay_ms, double lag_ms) { return {delay_ms / 1000, lag_ms / 1000}; }
double milliseconds(double seconds) { return std::round(seconds * 1e6) / 1e3; }

// A camera delay or servo lag typed into the panel: the milliseconds, or
// what is wrong with them.
struct ChainTime {
    std::optional<double> milliseconds;
    QString wrong;
};
ChainTime chain_time(const QLineEdit* edit)
{
    const QByteArray text = edit->text().toUtf8();
    const auto value = panel::parse_real(std::string_view(text.constData(), text.size()));
    if (!value)
        return {std::nullopt, QStringLiteral("not a number")};
    if (!panel::usable_chain_time(*value))
        return {std::nullopt, QStringLiteral("out of range")};
    return {*value, QString()};
}

QString shown_ms(double ms) { return QString::number(ms, 'g', QLocale::FloatingPointShortest); }
}  // namespace

std::optional<aim::SmoothPhase> App::smooth_phase() const
{
    if (profile != TrackingProfile::Smooth)
        return std::nullopt;
    return smooth_law.phase();
}

cv::Mat App::smooth_image_process(cv::Mat& frame)
{
    const double now = env.clock();
    const std::vector<cv::Rect> faces = face_search.find(frame, followed_face);
    aim::SmoothFrame seen;
    seen.time = now;
    // The reply of the exchange before this frame was read: where the mount was.
    seen.held_pan = held_angle(current_pan, target_pan);
    seen.held_tilt = held_angle(current_tilt, target_tilt);
    const aim::CameraChain& chain = mount_pairing.chain();
    if (!chain.ideal()) {
        // Behind a late camera and lagging servos the latest reply is ahead
        // of where the picture was seen from: where the mount pointed when
        // the frame was exposed, and how sure that is.
        seen.time = mount_pairing.exposure(now);
        seen.camera_delay = chain.delay;
        seen.servo_lag = chain.servo_lag;
        if (const auto paired = mount_pairing.pair(now)) {
            seen.held_pan = paired->at.pan;
            seen.held_tilt = paired->at.tilt;
            seen.held_doubt_pan = paired->doubt.pan;
            seen.held_doubt_tilt = paired->doubt.tilt;
        }
    }
    seen.frame_width = frame.cols;
    seen.field_of_view = fov_degrees;
    std::vector<opr::AimGeometry> geometry;
    for (const cv::Rect& face : faces) {
        geometry.push_back(opr::aim_geometry(face, frame.size(), max_target_distance));
        const opr::AimGeometry& g = geometry.back();
        seen.faces.push_back({static_cast<double>(g.face_center.x - g.frame_center.x),
                              static_cast<double>(g.face_center.y - g.frame_center.y), static_cast<double>(face.width),
                              g.locked});
    }
    const int followed = smooth_law.step(aim_state, seen, env.random);
    if (followed < 0) {
        followed_face.reset();
        return frame;
    }
    followed_face = faces[static_cast<size_t>(followed)];
    opr::draw_aim_overlay(frame, geometry[static_cast<size_t>(followed)], max_target_distance);
    return frame;
}

std::optional<QString> App::apply_profile()
{
    const QByteArray text = FieldOfViewEdit->text().toUtf8();
    const auto fov = panel::parse_real(std::string_view(text.constData(), text.size()));
    if (!fov || !panel::usable_field_of_view(*fov))
        return fov ? QStringLiteral("out of range") : QStringLiteral("not a number");
    const TrackingProfile chosen =
        TrackingProfileCombo->currentText() == "Smooth" ? TrackingProfile::Smooth : TrackingProfile::Classic;
    // A profile taken up anew starts from where the targets are.
    if (chosen != profile)
        smooth_law.reset();
    // The camera may have been opened anew, at another size: the finder's
    // next pass searches the whole frame.
    face_search.reset();
    profile = chosen;
    fov_degrees = *fov;
    return std::nullopt;
}

void App::keep_mount_reply()
{
    bool pan_ok = false, tilt_ok = false;
    const double pan = current_pan.toDouble(&pan_ok), tilt = current_tilt.toDouble(&tilt_ok);
    if (pan_ok && tilt_ok)
        mount_pairing.reply(env.clock(), pan, tilt);
}

std::optional<App::FieldFailure> App::apply_camera_chain()
{
    struct Field {
        const char* widget;
        const char* name;
        const char* example;
        double aim::CameraChain::*value;
    };
    aim::CameraChain chain = mount_pairing.chain();
    for (const Field& f : {Field{"CameraDelayEdit", "Camera delay", "70", &aim::CameraChain::delay},
                           Field{"ServoLagEdit", "Servo lag", "60", &aim::CameraChain::servo_lag}}) {
        QLineEdit* edit = find_widget<QLineEdit>(f.widget);
        if (!edit)
            continue;  // a form without the field keeps the profile file's
        const ChainTime typed = chain_time(edit);
        if (!typed.milliseconds)
            return FieldFailure{edit, QString("%1: %2").arg(QLatin1String(f.name), typed.wrong),
                                QString("%1 must be a number of milliseconds from 0 to %2, such as %3.")
                                    .arg(QLatin1String(f.name))
                                    .arg(panel::kLongestChainTime)
                                    .arg(QLatin1String(f.example))};
        chain.*f.value = *typed.milliseconds / 1000;
    }
    if (!(chain == mount_pairing.chain()))
        mount_pairing.set_chain(chain);
    return std::nullopt;
}

std::optional<App::SaveFailure> App::save_profile_file()
{
    panel::ProfileRecord record;
    record.profile = profile == TrackingProfile::Smooth ? "Smooth" : "Classic";
    record.field_of_view = fov_degrees;
    record.camera_delay = milliseconds(mount_pairing.chain().delay);
    record.servo_lag = milliseconds(mount_pairing.chain().servo_lag);
    // The defaults need no file; one that is there is kept up to date (and
    // something else of that name is left alone).
    if (record == panel::ProfileRecord{} && !regular_file_there(kProfileFile))
        return std::nullopt;
    const auto reads = [](std::string_view text) { return panel::decode_profile(text).has_value(); };
    return replace_kept_file(kProfileFile, panel::encode_profile(record), kMaxProfileFileBytes, reads,
                             profile_file_undecodable);
}

void App::load_profile_file()
{
    // The delay and the lag start at the file's defaults; the panel's
    // fields, if the form has them, take over at the first apply.
    const panel::ProfileRecord defaults;
    mount_pairing.set_chain(chain_of(defaults.camera_delay, defaults.servo_lag));
    // Only a regular file is read; anything else counts as no file.
    const fileio::FileRead file = fileio::read_regular_file(kProfileFile, kMaxProfileFileBytes);
    if (!file.ok)
        return;
    const auto record = panel::decode_profile(file.bytes);
    if (!record) {
        profile_file_undecodable = !file.bytes.empty();
        return;
    }
    TrackingProfileCombo->setCurrentText(QString::fromStdString(record->profile));
    FieldOfViewEdit->setText(QString::number(record->field_of_view, 'g', QLocale::FloatingPointShortest));
    mount_pairing.set_chain(chain_of(record->camera_delay, record->servo_lag));
    if (QLineEdit* delay = find_widget<QLineEdit>("CameraDelayEdit"))
        delay->setText(shown_ms(record->camera_delay));
    if (QLineEdit* lag = find_widget<QLineEdit>("ServoLagEdit"))
        lag->setText(shown_ms(record->servo_lag));
}
