// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profiles: the Smooth profile's pass, the panel's profile and
// field of view, and the profile file that keeps them beside init.pkl.
#include "app/App.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>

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
    const std::vector<cv::Rect> faces = face_search.find(frame, followed_face);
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
    profile = chosen;
    if (!applied.fov_wrong)
        fov_degrees = *fov;
    return applied;
}

std::optional<App::SaveFailure> App::save_profile_file()
{
    if (!profile_store)
        return std::nullopt;  // a form without the profile's widgets
    panel::ProfileRecord record;
    record.profile = profile == TrackingProfile::Smooth ? "Smooth" : "Classic";
    record.field_of_view = fov_degrees;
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
}
