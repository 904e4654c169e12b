// SPDX-License-Identifier: GPL-3.0-or-later
// The board side of the window: Connect and Disconnect, the command sent
// every pass, the indicator mode and the two angle displays.
#include "app/App.h"

#include <cmath>
#include <limits>

#include <QCompleter>
#include <QEvent>
#include <QGuiApplication>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>

#include "calib/calibration.h"

void App::connect()
{
    if (is_connected || handshake_running)
        return;
    handshake_running = true;
    const QString port = COMlineEdit->text();
    status_connecting(port);
    if (ard->connect(port)) {
        connected_port = port;
        // The replies of an earlier connection say nothing of this board.
        mount_pairing.clear();
        set_connect_label("..................... Connected to port : ", port, " ......................");
    } else {
        set_connect_label(".................... Cant connect to port : ", port, " .....................");
    }
    status_connect_outcome(port);
    // Enabled now, before the input queued during the handshake is
    // delivered: a Disconnect click among it is turned away as a Connect
    // click is, while handshake_running holds.
    show_connection_controls();
    // The handshake held the window: whatever the user did meanwhile is still
    // queued in the window system (on X, Qt's event reader thread has taken
    // it off the connection while this thread was blocked). Deliver it now,
    // after a round trip that brings in anything still on its way, while the
    // check above still turns away the Connect clicks among it: those were
    // made during this handshake and must not start the next one. A Resume
    // among it runs the frame loop inside this delivery (toggle_recording).
    QGuiApplication::sync();
    handshake_running = false;
}

void App::connection_lost()
{
    set_connect_label("Connection to port : ", connected_port, " lost. Check the board and press Connect.");
    show_connection_controls();
}

void App::init_disconnect()
{
    DisconnectButton = find_widget<QPushButton>("DisconnectButton");
    if (DisconnectButton)
        QObject::connect(DisconnectButton, &QPushButton::clicked, this, [this] { disconnect_board(); });
    show_connection_controls();
}

void App::show_connection_controls()
{
    if (DisconnectButton)
        DisconnectButton->setEnabled(is_connected);
    show_operator_controls();
}

void App::disconnect_board()
{
    // Runs between two passes' exchanges (in the event pump, or while
    // paused), never inside one; a click made during a handshake belongs to
    // no connection yet.
    if (!is_connected || handshake_running)
        return;
    if (calibration) {
        // It needs the board; the mount stays where the board holds it.
        calibration->cancel();
        end_calibration(QString());
    }
    ard->disconnect();
    set_connect_label("Disconnected from port : ", connected_port, ". Press Connect to connect again.");
    status_disconnected();
    show_connection_controls();
}

int App::LedMode() const
{
    if (!LED_ON)
        return 4;
    if (manual_mode)
        return 3;
    if (!face_detected)
        return 0;
    return target_locked ? 1 : 2;
}

namespace {
// An angle as it goes on the wire: truncated toward zero, plain decimal,
// held to the 64-bit range (NaN as 0).
QString wire_angle(double target)
{
    // -2^63 and 2^63 are exact as doubles; the largest long long is not (it
    // rounds up to 2^63, which no long long holds).
    constexpr double kLimit = 9223372036854775808.0;
    const double whole = std::trunc(target);
    if (std::isnan(whole))
        return QStringLiteral("0");
    if (whole >= kLimit)
        return QString::number(std::numeric_limits<long long>::max());
    if (whole < -kLimit)
        return QString::number(std::numeric_limits<long long>::min());
    return QString::number(static_cast<long long>(whole));
}
}  // namespace

QString App::servo_command() const
{
    return "<" + wire_angle(target_pan) + "," + wire_angle(target_tilt) + "," + QString::number(LedMode()) + ">";
}

void App::move_servos()
{
    if (!is_connected)
        return;
    ard->runTest(servo_command());
}

void App::update_LCD_display()
{
    keep_mount_reply();
    last_reply_time = env.clock();
    // A number display repaints whenever it is handed a text, and a mount at
    // rest reports the same angles pass after pass.
    if (!lcd_shown || current_pan != shown_pan)
        Pan_LCD->display(current_pan);
    if (!lcd_shown || current_tilt != shown_tilt)
        Tilt_LCD->display(current_tilt);
    shown_pan = current_pan;
    shown_tilt = current_tilt;
    lcd_shown = true;
}

void App::install_port_completer()
{
    auto* completer = new QCompleter(new QStringListModel(available_port_names(), this), this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    COMlineEdit->setCompleter(completer);
    COMlineEdit->installEventFilter(this);
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    // The ports present change while the program runs (boards get plugged in).
    if (watched == COMlineEdit && event->type() == QEvent::FocusIn) {
        if (auto* model = qobject_cast<QStringListModel*>(COMlineEdit->completer()->model()))
            model->setStringList(available_port_names());
    }
    if (operator_event(watched, event) || status_event(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}
