// SPDX-License-Identifier: GPL-3.0-or-later
// The host side of the serial link to the servo board.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include "protocol/frame_reader.h"
#include "protocol/protocol.h"
#include "link/repeat_limiter.h"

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

// Why a handshake or an exchange stopped. waitForArduino, recvFromArduino and
// sendToArduino throw it; connect and runTest catch it and never throw.
struct ard_error : std::runtime_error {
    enum class Kind {
        NotOpen,    // no port, or it would not open
        Timeout,    // nothing complete arrived within the bound
        PortError,  // the port failed (unplugged, hung up, read or write error)
        BadByte,    // a byte of 128 or more inside a frame
        TooLong,    // a frame longer than max_frame_length
    };
    ard_error(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

class ard_connect {
public:
    // Bounds on the blocking waits, in milliseconds; they apply to the waits
    // that start after they are set.
    struct Bounds {
        int handshake_timeout_ms = 5000;  // connect: from the open to the ready frame
        int reply_timeout_ms = 1000;      // each write, and each reply read
    };

    explicit ard_connect(ArdParent parent);
    ard_connect(ArdParent parent, const Bounds& bounds);
    ~ard_connect();

    // Opens `port` at 115200 8N1 and waits for the board's ready frame.
    // Sets parent.is_connected on success. On failure prints
    // "Not able to connect on this port", closes the port and returns false.
    // The handshake lasts at most handshake_timeout_ms.
    bool connect(const QString& port);

    // One command/reply exchange: writes `command` unchanged and reads the
    // next frame as "pan,tilt". A reply holding a byte of 128 or more (or
    // overlong) is dropped with a console line, at most one a second for
    // each of the two (RepeatLimiter). No reply within
    // reply_timeout_ms, a port error or a failed write ends the connection:
    // one console line, the port closed, parent.is_connected false, then
    // parent.connection_lost. Does nothing while no port is open.
    void runTest(const QString& command);

    // The protocol's steps, which connect and runTest are made of. They
    // throw ard_error.
    void waitForArduino();                       // bounded by handshake_timeout_ms
    QString recvFromArduino();                   // bounded by reply_timeout_ms
    void sendToArduino(const QByteArray& text);  // bounded by reply_timeout_ms

    // Ends the connection at the user's wish, between two exchanges: the
    // port is closed, so the board keeps the angles it holds, and
    // parent.is_connected is false; connection_lost is not called. Prints
    // "Disconnected from port : NAME". Does nothing while no port is open.
    // connect then works again, on the same port or another.
    void disconnect();

    // Whether the port is open: from a successful open in connect until the
    // connection is lost or the port closed.
    bool is_open() const;
    // Closes the port if it is open; the connection flag is left alone.
    // Console lines still held back are printed first.
    void close_port();

    // Why the last connect failed: the step that failed, the serial port's
    // own error (a QSerialPort::SerialPortError, 0 for none) and its words,
    // and the first bytes the board sent during the handshake, as they came.
    struct ConnectFailure {
        ard_error::Kind kind = ard_error::Kind::NotOpen;
        int port_error = 0;
        QString port_error_text;
        QByteArray received;
        bool received_cut = false;  // more came than `received` keeps
    };
    static constexpr int handshake_bytes_kept = 64;
    // Valid after a connect that returned false.
    const ConnectFailure& last_connect_failure() const { return connect_failure; }

    const Bounds& bounds() const { return bounds_; }
    void set_bounds(const Bounds& bounds) { bounds_ = bounds; }

    ArdParent parent;

    // Fixed at build time, since they size the link's own buffers.
    // Longest frame text accepted (bytes between the markers); a peer that
    // never sends the end marker cannot make the link wait or buffer more.
    static constexpr int max_frame_length = 4096;
    // Received bytes held and not yet read, in the port's own buffer and in
    // the link's. A board that sends more than it is asked for fills them;
    // beyond them, bytes wait in the operating system's buffer or are
    // dropped, as a serial driver drops them when its buffer is full. The
    // frame a drop cuts is dropped whole: reading goes on at the next start
    // marker, so no reply is ever made of two frames.
    static constexpr int port_buffer_bytes = 16384;
    static constexpr int input_buffer_bytes = 16384;

private:
    using Reader = zarvo_protocol::FrameReader<max_frame_length>;

    // What read_frame does after a byte of 128 or more inside a frame.
    enum class HighByte {
        kFailAtOnce,  // the handshake: fail at the byte
        kReadToEnd,   // a reply: skip the rest of the frame first, so that
                      // the next reply lines up
    };
    // Reads up to the end of the next frame before `deadline` and returns
    // its text.
    QByteArray read_frame(QDeadlineTimer deadline, HighByte high_byte);
    // Hands the reader the next received byte, waiting for one until
    // `deadline`.
    zarvo_protocol::FrameResult push_next(QDeadlineTimer deadline);
    void fill(QDeadlineTimer deadline);
    void take_received();
    void check_port(const char* during);
    void lose_connection();
    // One console line, `why` and the port's name; the port closed and
    // parent.is_connected false.
    void end_connection(const char* why);
    void keep_connect_failure(ard_error::Kind kind);
    // Prints the lines repeated_lines holds back whose second is up, or all.
    void print_held_lines(bool all);

    // The port of the last connect; open from a successful open until the
    // connection is lost or the port closed.
    std::unique_ptr<QSerialPort> ser;
    Bounds bounds_;
    QString port_name;
    Reader reader{zarvo_protocol::InnerStart::kDropped};
    RepeatLimiter repeated_lines;
    // Received and not yet read: input[input_pos, input_end).
    char input[input_buffer_bytes];
    int input_pos = 0;
    int input_end = 0;
    // The last connect's failure, and whether received bytes are being kept
    // for it (during a handshake).
    ConnectFailure connect_failure;
    bool keeping_handshake_bytes = false;
    // Where in `input` bytes were dropped (the index of the first byte
    // after them), or -1; the reader gives up the frame the drop cut there.
    int gap_at = -1;
};

// The serial ports this machine has, named as a user types them into the
// port field: /dev/ttyACM0 on Linux, COM3 on Windows.
QStringList available_port_names();
