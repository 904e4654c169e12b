// SPDX-License-Identifier: GPL-3.0-or-later
// The window's signs of what it does: the status line under the picture
// (the state, the loop's rate, the camera's picture size), why a Connect
// failed, the messages that wait for an action, what the picture says
// without a camera, the overlay's tool tip, and the panel's Return key and
// "saved" sign. None of them changes what the window does.
#include "app/App.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <QToolTip>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "app/outside_text.h"
#include "link/frame_text.h"

namespace {
const char kOverlayTip[] = "Overlay: the circle is the lock zone at the centre; the cross is the face; green: locked.";
const char kSavedSign[] = "Saved";
// Under "check camera ID"; %1 is the camera's number.
const char kNoPictureHint[] = "No picture from camera %1.\n"
                              "To use another camera, type its number into Camera number and press Update.\n"
                              "To see the program without a camera or a board, run scripts/demo.sh\n"
                              "(zarvo-tracker-demo where the program is installed).";
const char kSavedStyle[] = "QLabel { color: #1a7f37; }";
constexpr int kSavedSignMs = 4000;

QString from_std(const std::string& text) { return QString::fromStdString(text); }

// Whether this user may read and write the device: a port that exists but
// does not open for one who may is held by another program.
bool may_open(const QString& port)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(port);
    return ::access(path.constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(port);
    return true;
#endif
}

// The link's account of a failed Connect, as the texts take it, with the
// names from outside as `name` shows them.
status_text::ConnectFailure connect_failure(const ard_connect& link, const QString& port,
                                            QString (*name)(const QString&))
{
    using status_text::ConnectFault;
    const ard_connect::ConnectFailure& seen = link.last_connect_failure();
    status_text::ConnectFailure f;
    f.port = name(port).toStdString();
    f.port_error = seen.port_error_text.toStdString();
    f.received = console_text(seen.received.constData(), static_cast<std::size_t>(seen.received.size()));
    f.received_cut = seen.received_cut;
    f.handshake_seconds = (link.bounds().handshake_timeout_ms + 999) / 1000;
    switch (seen.kind) {
    case ard_error::Kind::NotOpen:
        switch (seen.port_error) {
        case QSerialPort::DeviceNotFoundError:
            f.fault = ConnectFault::NoSuchPort;
            for (const QString& present : available_port_names())
                f.ports_present.push_back(name(present).toStdString());
            break;
        case QSerialPort::PermissionError:
            f.fault = may_open(port) ? ConnectFault::PortBusy : ConnectFault::PermissionDenied;
            break;
        case QSerialPort::OpenError:
            f.fault = ConnectFault::PortBusy;
            break;
        default:
            f.fault = ConnectFault::NotOpened;
        }
        break;
    case ard_error::Kind::Timeout:
        f.fault = ConnectFault::NoAnswer;
        break;
    case ard_error::Kind::BadByte:
        f.fault = ConnectFault::BadByte;
        break;
    case ard_error::Kind::TooLong:
        f.fault = ConnectFault::TooLong;
        break;
    case ard_error::Kind::PortError:
        f.fault = ConnectFault::PortFailed;
        break;
    }
    return f;
}

QString shown_name(const QString& name) { return outside_text::shown_name(name); }
}  // namespace

void App::init_status_signs()
{
    status_clock.start();
    // Port names, file names and the board's bytes show as the text they
    // are, in the labels that show them and in every tip.
    new outside_text::PlainToolTips(ui);
    COMConnectLabel->setTextFormat(Qt::PlainText);
    if (QLabel* settings_line = ui->findChild<QLabel*>(QStringLiteral("SettingsStatus")))
        settings_line->setTextFormat(Qt::PlainText);
    StatusLine = ui->findChild<QLabel*>(QStringLiteral("StatusLine"));
    if (StatusLine) {
        StatusLine->setTextFormat(Qt::PlainText);
        StatusLine->installEventFilter(this);
    }
    message_area = new MessageArea(ui);
    // The overlay is drawn into the picture; the tip says what it means.
    label->setToolTip(QString::fromUtf8(kOverlayTip));
    label->installEventFilter(this);
    // A tip over the picture would hide what the pointer aims at, and take
    // its moves: none in manual mode.
    QObject::connect(Manual_checkbox, &QCheckBox::stateChanged, this, [this] {
        if (manual_mode)
            QToolTip::hideText();
        refresh_status_line();
    });
    QObject::connect(PauseButton, &QPushButton::clicked, this, [this] {
        // Runs once the click's own handler has returned: at a Pause, or at
        // the end of the frame loop a Resume ran.
        pass_rate.reset();
        refresh_status_line();
    });

    // Return in a panel field applies the panel as Update does.
    UpdateButton->setDefault(true);
    for (QLineEdit* field : ui->findChildren<QLineEdit*>()) {
        if (field->objectName().isEmpty())
            continue;  // a part of another widget (a combo box's, say)
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] { UpdateButton->click(); });
        QObject::connect(field, &QLineEdit::textEdited, this, [this] { clear_saved_sign(); });
    }
    for (QAbstractButton* box : ui->findChildren<QCheckBox*>())
        if (box != Manual_checkbox)
            QObject::connect(box, &QAbstractButton::clicked, this, [this] { clear_saved_sign(); });
    // After update_angles, which the click runs first.
    QObject::connect(UpdateButton, &QPushButton::clicked, this, [this] { show_saved_sign(); });

    // Calibrate's outcome stays until Update takes what it filled in (the
    // fields show it waiting, app/panel_changes.h), or until the next
    // Calibrate. (Before the calibration's own handlers of the two
    // buttons, whose new outcome, such as a cancel, then shows.)
    QObject::connect(UpdateButton, &QPushButton::clicked, this, [this] { settle_message(WindowMessage::Calibrate); });
    if (calib_button)
        QObject::connect(calib_button, &QPushButton::clicked, this,
                         [this] { settle_message(WindowMessage::Calibrate); });

    refresh_status_line();
}

bool App::status_event(QObject* watched, QEvent* event)
{
    if (watched == label && event->type() == QEvent::ToolTip && manual_mode)
        return true;
    if (watched == label && event->type() == QEvent::Paint && !painting_picture && !label->text().isEmpty()) {
        // The label paints its text first, then the hint goes under it.
        painting_picture = true;
        QCoreApplication::sendEvent(label, event);
        painting_picture = false;
        paint_no_picture_hint();
        return true;
    }
    if (watched == StatusLine && StatusLine && event->type() == QEvent::Resize) {
        status_full_line.clear();  // cut it again to the new width
        refresh_status_line();
    }
    return false;
}

void App::set_status_state(const QString& name)
{
    status_named = name;
    refresh_status_line();
}

status_text::AimPhase App::aim_phase() const
{
    using status_text::AimPhase;
    if (const std::optional<aim::SmoothPhase> smooth = smooth_phase()) {
        switch (*smooth) {
        case aim::SmoothPhase::Tracking:
            return AimPhase::Tracking;
        case aim::SmoothPhase::Holding:
            return AimPhase::Holding;
        case aim::SmoothPhase::Roaming:
            return AimPhase::Roaming;
        case aim::SmoothPhase::Home:
            return AimPhase::Home;
        }
    }
    return status_text::classic_phase(aim_state.face_detected, aim_state.empty_frame_number);
}

void App::note_status_pass(const cv::Mat& frame)
{
    camera_width = frame.empty() ? 0 : frame.cols;
    camera_height = frame.empty() ? 0 : frame.rows;
    pass_rate.pass(static_cast<double>(status_clock.nsecsElapsed()) * 1e-9);
    refresh_status_line();
}

void App::refresh_status_line()
{
    if (!StatusLine)
        return;
    status_text::Situation situation;
    // A text that stands whole in the message area shows short here.
    situation.named = message_area && message_area->holds(status_named)
                          ? status_text::short_state(status_named.toStdString())
                          : status_named.toStdString();
    situation.connecting = status_connecting_now;
    situation.connected = is_connected;
    situation.paused = !rec;
    situation.manual = manual_mode;
    situation.aim = aim_phase();
    if (profile == TrackingProfile::Smooth)
        situation.faces_in_view = static_cast<int>(smooth_faces.size());
    std::string state = status_text::state_name(situation);
    // Under Smooth the line names the face finder in use.
    if (profile == TrackingProfile::Smooth && situation.named.empty())
        state += finder == FaceFinder::Neural ? " (neural finder)" : " (cascade finder)";
    std::string reason;
    if (!is_connected && !status_connecting_now) {
        // After a lost connection, until the next Connect.
        reason = status_reason.isEmpty() && !connected_port.isEmpty()
                     ? "connection to " + outside_text::shown_name(connected_port).toStdString() + " lost"
                     : status_reason.toStdString();
    }
    // No rate while there is no picture: the loop only waits then.
    const double fps = rec && camera_width != 0 ? pass_rate.rate() : 0;
    const QString full = from_std(status_text::status_line(state, reason, fps, camera_width, camera_height));
    if (full == status_full_line)
        return;
    status_full_line = full;

    // Too long for the line: a reason goes before the rate and the picture
    // size do, and is cut only when it does not fit on its own; the tip
    // holds it whole.
    const QFontMetrics metrics = StatusLine->fontMetrics();
    const int room = StatusLine->contentsRect().width();
    QString shown = full;
    if (metrics.horizontalAdvance(shown) > room && !reason.empty())
        shown = from_std(status_text::status_line(state, reason, 0, -1, -1));
    if (metrics.horizontalAdvance(shown) > room)
        shown = metrics.elidedText(shown, Qt::ElideRight, room);
    if (shown != StatusLine->text())
        StatusLine->setText(shown);
    QString tip = status_detail;
    if (!tip.isEmpty() && !reason.empty())
        tip = from_std(status_text::status_line(state, reason, 0, -1, -1)) + "\n" + tip;
    else if (shown != full)
        tip = full;
    else
        tip.clear();
    if (tip != StatusLine->toolTip())
        StatusLine->setToolTip(tip);
}

void App::status_connecting(const QString& port)
{
    status_connecting_now = true;
    status_reason.clear();
    status_detail.clear();
    // The last attempt's outcome goes as this one starts.
    settle_message(WindowMessage::Connect);
    set_connect_label("Connecting to port : ", port, " ...");
    refresh_status_line();
    // The handshake holds the window: paint what changed now.
    for (QWidget* changed : {static_cast<QWidget*>(StatusLine), static_cast<QWidget*>(COMConnectLabel)})
        if (changed && changed->isVisible())
            changed->repaint();
    message_area->paint_now();
}

void App::status_connect_outcome(const QString& port)
{
    status_connecting_now = false;
    status_detail.clear();
    if (is_connected) {
        refresh_status_line();
        return;
    }
    // The tips hold every name whole; the labels and the message area show
    // long ones shortened.
    const status_text::FailureText whole =
        status_text::describe(connect_failure(*ard, port, &outside_text::whole_name));
    const status_text::FailureText shown = status_text::describe(connect_failure(*ard, port, &shown_name));
    status_reason = from_std(shown.brief);
    status_detail = from_std(whole.detail);
    COMConnectLabel->setToolTip(status_detail);
    show_message(WindowMessage::Connect, from_std(shown.detail));
}

void App::set_connect_label(const QString& before, const QString& port, const QString& after)
{
    bool shortened = false;
    const QString shown = outside_text::shown_name(port, &shortened);
    COMConnectLabel->setText(before + shown + after);
    COMConnectLabel->setToolTip(shortened ? outside_text::whole_name(port) : QString());
}

void App::show_message(WindowMessage kind, const QString& text)
{
    message_area->show(kind, text);
    refresh_status_line();
}

void App::settle_message(WindowMessage kind)
{
    message_area->settle(kind);
    refresh_status_line();
}

void App::paint_no_picture_hint()
{
    const QRect room = label->contentsRect().adjusted(24, 0, -24, 0);
    const QFontMetrics metrics = label->fontMetrics();
    // Under the label's own text, which stands in the middle.
    const QRect below(room.left(), room.center().y() + metrics.lineSpacing() * 3 / 2, room.width(),
                      room.bottom() - room.center().y());
    QPainter painter(label);
    painter.setPen(label->palette().color(label->foregroundRole()).darker(130));
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromUtf8(kNoPictureHint).arg(CameraID));
}

void App::status_disconnected()
{
    status_reason = QStringLiteral("disconnected");
    status_detail.clear();
    refresh_status_line();
}

void App::show_saved_sign()
{
    if (last_apply_saved)
        show_saved_sign(QString::fromLatin1(kSavedSign));
}

void App::show_saved_sign(const QString& text)
{
    if (!panel_status_line())
        return;
    if (!saved_sign_shown)
        settings_status_style = settings_status->styleSheet();
    saved_sign_shown = true;
    settings_status->setStyleSheet(QString::fromLatin1(kSavedStyle));
    settings_status->setText(text);
    settings_status->setToolTip(QString());
    settings_status->show();
    const int sign = ++saved_sign_count;
    QTimer::singleShot(kSavedSignMs, this, [this, sign] {
        if (sign == saved_sign_count)
            clear_saved_sign();
    });
}

void App::clear_saved_sign()
{
    if (!saved_sign_shown)
        return;
    saved_sign_shown = false;
    ++saved_sign_count;
    settings_status->setStyleSheet(settings_status_style);
    settings_status->clear();
    settings_status->hide();
}
