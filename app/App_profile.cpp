// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profiles: the Smooth profile's pass, the panel's profile,
// field of view, camera delay and servo lag, and the profile file that
// keeps them beside init.pkl.
#include "app/App.h"

#include <sys/stat.h>

#include <cmath>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>

#include "app/operator_choices.h"
#include "app/panel_numbers.h"
#include "app/profile_file.h"
#include "fileio/file_store.h"
#include "fileio/saved_file.h"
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
    const std::vector<cv::Rect> faces = finder == FaceFinder::Neural ? neural_search.find(frame, followed_face)
                                                                     : face_search.find(frame, followed_face);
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
    seen.frame_height = frame.rows;
    seen.field_of_view = fov_degrees;
    // The lock zone is about the framing point: the centre, or with head
    // room above it.
    const cv::Point2d framing_point(
        frame.cols / 2.0, frame.rows / 2.0 + aim::framing_offset_y(smooth_law.settings().framing, frame.rows));
    std::vector<opr::AimGeometry> geometry;
    for (const cv::Rect& face : faces) {
        geometry.push_back(opr::aim_geometry_about(face, framing_point, max_target_distance));
        const opr::AimGeometry& g = geometry.back();
        seen.faces.push_back({static_cast<double>(g.face_center.x - frame.cols / 2),
                              static_cast<double>(g.face_center.y - frame.rows / 2), static_cast<double>(face.width),
                              g.locked});
    }
    const int followed = smooth_law.step(aim_state, seen, env.random);
    note_faces_in_view(faces, frame.size());
    // Every face in view outlined thinly; the followed one with the cross
    // and the lock circle.
    for (size_t i = 0; i < smooth_faces.size(); ++i)
        if (static_cast<int>(i) != followed)
            opr::draw_face_outline(frame, smooth_faces[i]);
    if (followed < 0) {
        followed_face.reset();
        return frame;
    }
    followed_face = faces[static_cast<size_t>(followed)];
    opr::draw_face_outline(frame, *followed_face, &geometry[static_cast<size_t>(followed)]);
    opr::draw_aim_overlay(frame, geometry[static_cast<size_t>(followed)], max_target_distance);
    return frame;
}

App::ProfileApplied App::apply_profile()
{
    ProfileApplied applied;
    if (!has_profile_panel())
        return applied;  // Classic, as ever
    const QByteArray text = FieldOfViewEdit->text().toUtf8();
    const auto fov = panel::parse_real(std::string_view(text.constData(), text.size()));
    if (!fov || !panel::usable_field_of_view(*fov))
        applied.fov_wrong = fov ? QStringLiteral("out of range") : QStringLiteral("not a number");
    const TrackingProfile chosen =
        TrackingProfileCombo->currentText() == "Smooth" ? TrackingProfile::Smooth : TrackingProfile::Classic;
    if (applied.fov_wrong && chosen == TrackingProfile::Smooth) {
        applied.refused = true;
        return applied;
    }
    // A profile taken up anew starts from where the targets are.
    if (chosen != profile)
        smooth_law.reset();
    // The camera may have been opened anew, at another size: the finder's
    // next pass searches the whole frame.
    face_search.reset();
    neural_search.reset();
    const bool neural = finder_combo && finder_combo->currentText() == "Neural" && neural_search.ready();
    finder = neural ? FaceFinder::Neural : FaceFinder::Cascade;
    profile = chosen;
    apply_operator_choices();
    if (!applied.fov_wrong)
        fov_degrees = *fov;
    refresh_status_line();  // it names Smooth's finder
    return applied;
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
    if (!profile_store)
        return std::nullopt;  // a form without the profile's widgets
    panel::ProfileRecord record;
    record.profile = profile == TrackingProfile::Smooth ? "Smooth" : "Classic";
    record.field_of_view = fov_degrees;
    // The panel's choice is kept even while the model is missing, so that
    // it holds again once the model is there.
    if (finder_combo && finder_combo->currentText() == "Neural")
        record.finder = "Neural";
    record.camera_delay = milliseconds(mount_pairing.chain().delay);
    record.servo_lag = milliseconds(mount_pairing.chain().servo_lag);
    operator_choices::into_record(smooth_law.settings(), record);
    // The defaults need no file; one that is there is kept up to date (and
    // something else of that name is left alone).
    if (record == panel::ProfileRecord{} && !regular_file_there(kProfileFile))
        return std::nullopt;
    return save_into(*profile_store, panel::encode_profile(record));
}

void App::load_profile_file()
{
    // The delay and the lag start at the file's defaults; the panel's
    // fields, if the form has them, take over at the first apply.
    const panel::ProfileRecord defaults;
    mount_pairing.set_chain(chain_of(defaults.camera_delay, defaults.servo_lag));
    if (!has_profile_panel())
        return;
    // A file larger than this is none; it is neither read nor copied.
    profile_store =
        std::make_shared<fileio::SavedFile>(kProfileFile, kMaxProfileFileBytes, [](const fileio::FileRead& file) {
            return !file.cut && panel::decode_profile(file.bytes);
        });
    // Only a regular file is read; anything else counts as no file.
    const fileio::FileRead file = profile_store->load();
    if (!file.ok || file.bytes.empty())
        return;
    const panel::ProfileRead read = panel::read_profile(file.bytes);
    const auto& record = read.record;
    if (file.cut || !record) {
        profile_file_unreadable =
            file.cut ? QStringLiteral("it is larger than any profile file") : QString::fromStdString(read.error);
        return;
    }
    TrackingProfileCombo->setCurrentText(QString::fromStdString(record->profile));
    FieldOfViewEdit->setText(QString::number(record->field_of_view, 'g', QLocale::FloatingPointShortest));
    if (finder_combo)
        finder_combo->setCurrentText(QString::fromStdString(record->finder));
    mount_pairing.set_chain(chain_of(record->camera_delay, record->servo_lag));
    // Smooth's choices: the lists show them, and a form without a list
    // keeps the file's; the home has no field.
    smooth_law.set_settings(operator_choices::with_record(smooth_law.settings(), *record));
    for (const auto& [name, value] : {std::pair{"FramingCombo", &record->framing},
                                      std::pair{"SpeedCombo", &record->speed},
                                      std::pair{"AfterLossCombo", &record->after_loss}})
        if (QComboBox* list = find_widget<QComboBox>(name))
            list->setCurrentText(QString::fromStdString(*value));
    show_operator_controls();
    if (QLineEdit* delay = find_widget<QLineEdit>("CameraDelayEdit"))
        delay->setText(shown_ms(record->camera_delay));
    if (QLineEdit* lag = find_widget<QLineEdit>("ServoLagEdit"))
        lag->setText(shown_ms(record->servo_lag));
}

void App::init_finder_choice()
{
    // A missing or unreadable model leaves the program as it was without
    // the neural finder: the cascade for Smooth, the choice greyed out.
    // The model is looked for in the working directory, as the cascade is,
    // then where an installed copy keeps its data.
    if (!neural_search.load(opr::kFaceModelFile)) {
        const QString installed = QCoreApplication::applicationDirPath() + "/" + ZARVO_APP_SHARE_FROM_BIN + "/" +
                                  QString::fromLatin1(opr::kFaceModelFile);
        if (QFileInfo(installed).isFile())
            neural_search.load(installed.toStdString());
    }
    finder_combo = find_widget<QComboBox>("FinderCombo");
    if (!finder_combo)
        return;
    const int neural = finder_combo->findText(QStringLiteral("Neural"));
    auto* items = qobject_cast<QStandardItemModel*>(finder_combo->model());
    if (neural < 0 || !items || neural_search.ready())
        return;
    QStandardItem* item = items->item(neural);
    item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    const QString why =
        QStringLiteral("The neural face finder needs its model, %1, in the working folder (%2); "
                       "scripts/setup.sh fetches it. Smooth uses the cascade meanwhile.")
            .arg(QString::fromLatin1(opr::kFaceModelFile), QString::fromStdString(neural_search.why_not_ready()));
    item->setToolTip(why);
    finder_combo->setToolTip(why);
}
