// The host side of the serial link: port set-up, the handshake, the frame
// reader and the command/reply exchange.
//
// Every wait is bounded and blocks the calling thread with QSerialPort's
// waitFor* calls, which need no running event loop. Received bytes are
// buffered here and consumed one frame at a time; whatever follows the frame
// just read stays buffered for the next read.
#include "comm_ard.h"

#include <iostream>
#include <string>
#include <utility>

#include <QSerialPort>
#include <QSerialPortInfo>

#include "protocol.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

ard_connect::ard_connect(ArdParent parent_) : parent(std::move(parent_)) {
    static_assert(zarvo_protocol::kStartMarker == '<' && zarvo_protocol::kEndMarker == '>',
                  "the link and the board frame with the same markers");
    say("ard created");
}

ard_connect::~ard_connect() = default;

bool ard_connect::connect(const QString& port) {
    close_port();
    input.clear();
    input_pos = 0;
    port_name = port;
    try {
        ser = std::make_unique<QSerialPort>();
        ser->setPortName(port);
        if (!ser->open(QIODevice::ReadWrite))
            throw ard_error(ard_error::Kind::NotOpen, ser->errorString().toStdString());
        const bool configured = ser->setBaudRate(zarvo_protocol::kBaudRate) &&
                                ser->setDataBits(QSerialPort::Data8) &&
                                ser->setParity(QSerialPort::NoParity) &&
                                ser->setStopBits(QSerialPort::OneStop) &&
                                ser->setFlowControl(QSerialPort::NoFlowControl);
        if (!configured) throw ard_error(ard_error::Kind::NotOpen, ser->errorString().toStdString());
        waitForArduino();
        parent.is_connected = true;
        return true;
    } catch (...) {
        say("Not able to connect on this port");
        close_port();
        parent.is_connected = false;
        return false;
    }
}

void ard_connect::waitForArduino() {
    const QDeadlineTimer deadline(handshake_timeout_ms);
    QByteArray text;
    while (!text.contains(zarvo_protocol::kReadyPhrase)) {
        text = read_frame(deadline, false);
        say(text.toStdString());
    }
}

QString ard_connect::recvFromArduino() {
    return QString::fromLatin1(read_frame(QDeadlineTimer(reply_timeout_ms), true));
}

void ard_connect::sendToArduino(const QByteArray& text) {
    if (!ser || !ser->isOpen()) throw ard_error(ard_error::Kind::NotOpen, "port not open");
    ser->clearError();
    if (ser->write(text) != text.size()) {
        check_port("write");
        throw ard_error(ard_error::Kind::PortError, "write failed");
    }
    // QSerialPort queues what is written; with no event loop running the
    // bytes leave only while we wait for them.
    const QDeadlineTimer deadline(reply_timeout_ms);
    while (ser->bytesToWrite() > 0) {
        ser->clearError();
        if (!ser->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            check_port("write");
            if (deadline.hasExpired()) throw ard_error(ard_error::Kind::Timeout, "write did not complete");
        }
    }
}

void ard_connect::runTest(const QString& command) {
    if (!ser || !ser->isOpen()) return;
    QString text;
    try {
        sendToArduino(command.toLatin1());
        text = recvFromArduino();
    } catch (const ard_error& e) {
        if (e.kind == ard_error::Kind::BadByte || e.kind == ard_error::Kind::TooLong) {
            say(std::string("reply dropped : ") + e.what());
            return;
        }
        lose_connection();
        return;
    }
    const QStringList fields = text.split(',');
    parent.current_pan = fields.at(0);
    if (fields.size() < 2) {
        say("error split data :  " + std::to_string(fields.size()));
        return;
    }
    parent.current_tilt = fields.at(1);
    if (parent.update_LCD_display) parent.update_LCD_display();
}

void ard_connect::close_port() {
    if (ser && ser->isOpen()) ser->close();
}

void ard_connect::lose_connection() {
    say("Lost connection to port : " + port_name.toStdString());
    close_port();
    parent.is_connected = false;
    if (parent.connection_lost) parent.connection_lost();
}

QByteArray ard_connect::read_frame(QDeadlineTimer deadline, bool read_past_bad_byte) {
    while (next_byte(deadline) != startMarker) {
    }
    QByteArray text;
    bool bad = false;
    int length = 0;
    for (;;) {
        const char c = next_byte(deadline);
        if (c == endMarker) break;
        if (++length > max_frame_length)
            throw ard_error(ard_error::Kind::TooLong,
                            "frame longer than " + std::to_string(max_frame_length) + " bytes");
        if (c == startMarker) continue;
        if (static_cast<unsigned char>(c) >= 128) {
            if (!read_past_bad_byte) throw ard_error(ard_error::Kind::BadByte, "byte of 128 or more in frame");
            bad = true;
            continue;
        }
        text.append(c);
    }
    if (bad) throw ard_error(ard_error::Kind::BadByte, "byte of 128 or more in frame");
    return text;
}

char ard_connect::next_byte(QDeadlineTimer deadline) {
    if (input_pos >= input.size()) {
        input.clear();
        input_pos = 0;
        fill(deadline);
    }
    return input.at(input_pos++);
}

// Appends at least one received byte to `input`, waiting until `deadline`.
void ard_connect::fill(QDeadlineTimer deadline) {
    if (!ser || !ser->isOpen()) throw ard_error(ard_error::Kind::NotOpen, "port not open");
    for (;;) {
        ser->clearError();
        if (ser->bytesAvailable() > 0) {
            const QByteArray chunk = ser->readAll();
            check_port("read");
            if (!chunk.isEmpty()) {
                input.append(chunk);
                return;
            }
        }
        if (deadline.hasExpired()) throw ard_error(ard_error::Kind::Timeout, "no frame in time");
        ser->clearError();
        if (!ser->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) check_port("wait");
    }
}

// A pseudo-terminal or USB adapter that goes away shows up as a read error
// while the port still reports itself open, so every wait and read is
// followed by a look at error().
void ard_connect::check_port(const char* during) {
    const QSerialPort::SerialPortError error = ser->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    throw ard_error(ard_error::Kind::PortError,
                    std::string(during) + ": " + ser->errorString().toStdString());
}

QStringList available_port_names() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    names.removeDuplicates();
    names.sort();
    return names;
}
