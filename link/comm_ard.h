// The host side of the serial link to the servo board.
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

class QSerialPort;

// What the link writes into its owner: the connection flag, the angle texts
// the board reports, and the owner's display refresh. The window binds its
// own fields here; tests bind plain variables.
struct ArdParent {
    bool& is_connected;
    QString& current_pan;
    QString& current_tilt;
    std::function<void()> update_LCD_display;
    // Called once after the link has dropped a connection that was up
    // (no reply in time, port error, failed write); is_connected is already false.
    std::function<void()> connection_lost;
};

class ard_connect {
public:
    explicit ard_connect(ArdParent parent);
    ~ard_connect();

    // Opens `port` at 115200 8N1 and waits for the board's ready frame.
    // Sets parent.is_connected on success. On failure prints
    // "Not able to connect on this port", closes the port and returns false.
    bool connect(const QString& port);

    // One command/reply exchange: writes `command` unchanged and reads the
    // next frame as "pan,tilt".
    void runTest(const QString& command);

    // The pieces of the protocol, public so they can be exercised one by one.
    void waitForArduino();
    QString recvFromArduino();
    void sendToArduino(const QByteArray& text);

    ArdParent parent;
    const char startMarker = '<';
    const char endMarker = '>';
    std::unique_ptr<QSerialPort> ser;

    // Bounds on the blocking waits, in milliseconds.
    int handshake_timeout_ms = 5000;
    int reply_timeout_ms = 1000;
};

#include <QStringList>

// The serial ports present, named as a user types them (COM3, /dev/ttyACM0).
QStringList available_port_names();
