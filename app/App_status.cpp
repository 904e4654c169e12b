// SPDX-License-Identifier: GPL-3.0-or-later
// The window's signs of what it does: the status line under the picture
// (the state, the loop's rate, the camera's picture size), why a Connect
// failed, the overlay's tool tip, and the panel's Return key and "saved"
// sign. None of them changes what the window does.
#include "app/App.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <QToolTip>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "link/frame_text.h"

namespace {
const char kOverlayTip[] = "Overlay: the circle is the lock zone at the centre; the cross is the face; green: locked.";
const char kSavedSign[] = "Saved";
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

// The link's account of a failed Connect, as the texts take it.
status_text::ConnectFailure connect_failure(const ard_connect& link, const QString& port)
{
    using status_text::ConnectFault;
    const ard_connect::ConnectFailure& seen = link.last_connect_failure();
    status_text::ConnectFailure f;
    f.port = port.toStdString();
    f.port_error = seen.port_error_text.toStdString();
    f.received = console_text(seen.received.constData(), static_cast<std::size_t>(seen.received.size()));
    f.received_cut = seen.received_cut;
    f.handshake_seconds = (link.bounds().handshake_timeout_ms + 999) / 1000;
    switch (seen.kind) {
    case ard_error::Kind::NotOpen:
        switch (seen.port_error) {
        case QSerialPort::DeviceNotFoundError:
            f.fault = ConnectFault::NoSuchPort;
            for (const QString& name : available_port_names())
                f.ports_present.push_back(name.toStdString());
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
}  // namespace

void App::init_status_signs()
{
    status_clock.start();
    StatusLine = ui->findChild<QLabel*>(QStringLiteral("StatusLine"));
    if (StatusLine) {
        StatusLine->setTextFormat(Qt::PlainText);
        StatusLine->installEventFilter(this);
    }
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

    // At a larger font the form needs more room than it asks for.
    const QSize needed = ui->size().expandedTo(ui->minimumSizeHint());
    if (needed != ui->size()) {
        ui->resize(needed);
        resize(needed);
    }
    refresh_status_line();
}

bool App::status_event(QObject* watched, QEvent* event)
{
    if (watched == label && event->type() == QEvent::ToolTip && manual_mode)
        return true;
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
    situation.named = status_named.toStdString();
    situation.connecting = status_connecting_now;
    situation.connected = is_connected;
    situation.paused = !rec;
    situation.manual = manual_mode;
    situation.aim = aim_phase();
    const std::string state = status_text::state_name(situation);
    std::string reason;
    if (!is_connected && !status_connecting_now) {
        // After a lost connection, until the next Connect.
        reason = status_reason.isEmpty() && !connected_port.isEmpty()
                     ? "connection to " + connected_port.toStdString() + " lost"
                     : status_reason.toStdString();
    }
    const double fps = rec ? pass_rate.rate() : 0;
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

void App::status_connecting()
{
    status_connecting_now = true;
    status_reason.clear();
    status_detail.clear();
    COMConnectLabel->setToolTip(QString());
    if (StatusLine) {
        refresh_status_line();
        // The handshake holds the window: paint the line now.
        if (StatusLine->isVisible())
            StatusLine->repaint();
    }
}

void App::status_connect_outcome(const QString& port)
{
    status_connecting_now = false;
    QString detail;
    if (!is_connected) {
        const status_text::FailureText text = status_text::describe(connect_failure(*ard, port));
        status_reason = from_std(text.brief);
        detail = from_std(text.detail);
    }
    status_detail = detail;
    COMConnectLabel->setToolTip(detail);
    refresh_status_line();
}

void App::status_disconnected()
{
    status_reason = QStringLiteral("disconnected");
    status_detail.clear();
    COMConnectLabel->setToolTip(QString());
    refresh_status_line();
}

void App::show_saved_sign()
{
    if (!last_apply_saved || !panel_status_line())
        return;
    if (!saved_sign_shown)
        settings_status_style = settings_status->styleSheet();
    saved_sign_shown = true;
    settings_status->setStyleSheet(QString::fromLatin1(kSavedStyle));
    settings_status->setText(QString::fromLatin1(kSavedSign));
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
