// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profiles: the Smooth profile's pass, the panel's profile and
// field of view, and the profile file that keeps them beside init.pkl.
#include "app/App.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>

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
    if (!applied.fov_wrong)
        fov_degrees = *fov;
    refresh_status_line();  // it names Smooth's finder
    return applied;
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
    // The defaults need no file; one that is there is kept up to date (and
    // something else of that name is left alone).
    if (record == panel::ProfileRecord{} && !regular_file_there(kProfileFile))
        return std::nullopt;
    return save_into(*profile_store, panel::encode_profile(record));
}

void App::load_profile_file()
{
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
