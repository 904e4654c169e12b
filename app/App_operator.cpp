// SPDX-License-Identifier: GPL-3.0-or-later
// Smooth's operator choices in the window: framing, speed and what follows
// a loss from the panel's lists at each apply, Set home, and a click on a
// face in the picture to follow it (app/operator_choices.h has the rules).
#include "app/App.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>

#include "app/operator_choices.h"
#include "app/profile_fields.h"

namespace {
const char kSetHomeTip[] =
    "Makes the angles the board holds now Smooth's home, where it goes after a loss with \"Go home\" "
    "(kept in %1). Home now: pan %2, tilt %3.";

const char kSmoothOverlayTip[] =
    "Overlay: each face found is outlined; the one followed has the cross, and the circle is the lock zone "
    "(at the centre, or above it with head room); green: locked.\n"
    "Click a face to follow it; click where there is none to let Smooth choose.";

QString degrees(double value) { return QString::number(value, 'g', 6); }
}  // namespace

void App::init_operator_choices()
{
    // Each speed's item says what it means; the list's own tip is the form's.
    if (auto* speed = find_widget<QComboBox>("SpeedCombo"))
        for (int i = 0; i < speed->count(); ++i)
            speed->setItemData(i,
                               QString::fromStdString(operator_choices::speed_tip(
                                   operator_choices::speed_named(speed->itemText(i).toStdString()))),
                               Qt::ToolTipRole);
    if (auto* framing = find_widget<QComboBox>("FramingCombo"))
        framing->setToolTip(QStringLiteral("Where Smooth holds the face: in the middle of the picture, or with head "
                                           "room, a sixth of the picture's height above it (the lock zone with it)."));
    if (auto* after = find_widget<QComboBox>("AfterLossCombo"))
        after->setToolTip(QStringLiteral("What Smooth does once it has held a while after losing the face: roam "
                                         "the limits looking for one, go home and wait there, or go on holding "
                                         "where the face was last seen."));
    classic_overlay_tip = label->toolTip();
    set_home_button = find_widget<QPushButton>("SetHomeButton");
    if (set_home_button)
        QObject::connect(set_home_button, &QPushButton::clicked, this, [this] { set_home(); });
    show_operator_controls();
}

void App::apply_operator_choices()
{
    aim::SmoothSettings settings = smooth_law.settings();
    // A form without a list keeps the profile file's choice.
    if (auto* framing = find_widget<QComboBox>("FramingCombo"))
        settings.framing = operator_choices::framing_named(framing->currentText().toStdString());
    if (auto* speed = find_widget<QComboBox>("SpeedCombo"))
        settings.speed_cap = aim::speed_cap_of(operator_choices::speed_named(speed->currentText().toStdString()));
    if (auto* after = find_widget<QComboBox>("AfterLossCombo"))
        settings.after_loss = operator_choices::after_loss_named(after->currentText().toStdString());
    smooth_law.set_settings(settings);
    label->setToolTip(profile == TrackingProfile::Smooth ? QString::fromLatin1(kSmoothOverlayTip)
                                                         : classic_overlay_tip);
}

void App::show_operator_controls()
{
    if (!set_home_button)
        return;
    const aim::SmoothSettings& settings = smooth_law.settings();
    set_home_button->setToolTip(QString::fromLatin1(kSetHomeTip)
                                    .arg(QLatin1String(kProfileFile), degrees(settings.home_pan),
                                         degrees(settings.home_tilt)));
}

void App::set_home()
{
    bool pan_ok = false, tilt_ok = false;
    const double pan = current_pan.toDouble(&pan_ok), tilt = current_tilt.toDouble(&tilt_ok);
    if (!is_connected || !pan_ok || !tilt_ok) {
        // The board's angles are there only once it has answered.
        show_apply_failure({}, QStringLiteral("Set home: no angles from the board yet"),
                           QStringLiteral("Set home takes the angles the board holds, and no board has said where "
                                          "it points yet: connect to it, aim the camera (manual mode, or let it "
                                          "track), then press Set home. The home stays as it was."));
        return;
    }
    aim::SmoothSettings settings = smooth_law.settings();
    settings.home_pan = pan;
    settings.home_tilt = tilt;
    smooth_law.set_settings(settings);
    show_operator_controls();
    const QString set = QString("Home set: pan %1, tilt %2").arg(degrees(pan), degrees(tilt));
    if (const std::optional<SaveFailure> failed = save_profile_file())
        show_apply_failure({}, set + "; " + failed->status, failed->detail, failed->brief);
    else
        show_saved_sign(set + ", saved");
}

bool App::operator_event(QObject* watched, QEvent* event)
{
    if (watched != label || event->type() != QEvent::MouseButtonPress)
        return false;
    // Manual mode aims with the pointer; Classic keeps to the first face.
    if (manual_mode || profile != TrackingProfile::Smooth)
        return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton)
        return false;
    // The picture fills the label, whose size the form fixes (960 x 540).
    const QSize shown = label->minimumSize().isEmpty() ? label->size() : label->minimumSize();
    const int index = operator_choices::face_at(press->pos().x(), press->pos().y(),
                                                cv::Size(shown.width(), shown.height()), smooth_frame_size,
                                                smooth_faces);
    if (index < 0 || static_cast<size_t>(index) < smooth_found_count) {
        smooth_law.follow(index);  // a face of the last frame, or none
    } else {
        // One found a few frames before: where it was then.
        const cv::Rect& face = smooth_faces[static_cast<size_t>(index)];
        smooth_law.follow(aim::SeenFace{face.x + face.width / 2.0 - smooth_frame_size.width / 2.0,
                                        face.y + face.height / 2.0 - smooth_frame_size.height / 2.0,
                                        static_cast<double>(face.width), false});
    }
    // The finder looks around the face picked first.
    if (index >= 0)
        followed_face = smooth_faces[static_cast<size_t>(index)];
    refresh_status_line();
    return true;
}

void App::note_faces_in_view(const std::vector<cv::Rect>& found, cv::Size frame)
{
    // A face the finder has not seen again for a whole-frame cycle has gone.
    constexpr int kLongestCarried = 10;
    std::vector<cv::Rect> faces = found;
    std::vector<int> ages(found.size(), 0);
    if (frame == smooth_frame_size) {
        for (size_t i = 0; i < smooth_faces.size(); ++i) {
            const cv::Rect& earlier = smooth_faces[i];
            const bool seen_again = std::any_of(found.begin(), found.end(),
                                                [&](const cv::Rect& f) { return (f & earlier).area() > 0; });
            if (!seen_again && smooth_face_ages[i] < kLongestCarried) {
                faces.push_back(earlier);
                ages.push_back(smooth_face_ages[i] + 1);
            }
        }
    }
    smooth_faces = std::move(faces);
    smooth_face_ages = std::move(ages);
    smooth_found_count = found.size();
    smooth_frame_size = frame;
}
