// SPDX-License-Identifier: GPL-3.0-or-later
// The host side of the serial link: port set-up, the handshake, the frame
// reader and the command/reply exchange.
//
// Every wait is bounded and blocks the calling thread with QSerialPort's
// waitFor* calls, which need no running event loop. Received bytes move from
// the port's buffer into the link's and are read one byte at a time through
// the frame reader; whatever follows the frame just read stays for the next
// read. Both buffers have a fixed size, so a board that sends more than one
// frame per command leaves the host behind, never out of memory, and each
// exchange costs the same however much the board has sent.
#include "link/comm_ard.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include <QSerialPort>
#include <QSerialPortInfo>

#include "link/frame_text.h"
#include "protocol/protocol.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

ard_connect::ard_connect(ArdParent parent_) : ard_connect(std::move(parent_), Bounds()) {}

ard_connect::ard_connect(ArdParent parent_, const Bounds& bounds) : parent(std::move(parent_)), bounds_(bounds)
{
    say("ard created");
}

ard_connect::~ard_connect() = default;

bool ard_connect::connect(const QString& port)
{
    close_port();
    reader.reset();
    input_pos = input_end = 0;
    gap_at = -1;
    port_name = port;
    connect_failure = ConnectFailure();
    keeping_handshake_bytes = true;
    try {
        ser = std::make_unique<QSerialPort>();
        ser->setPortName(port);
        ser->setReadBufferSize(port_buffer_bytes);
        if (!ser->open(QIODevice::ReadWrite))
            throw ard_error(ard_error::Kind::NotOpen, ser->errorString().toStdString());
        const bool configured = ser->setBaudRate(zarvo_protocol::kBaudRate) && ser->setDataBits(QSerialPort::Data8) &&
                                ser->setParity(QSerialPort::NoParity) && ser->setStopBits(QSerialPort::OneStop) &&
                                ser->setFlowControl(QSerialPort::NoFlowControl);
        if (!configured)
            throw ard_error(ard_error::Kind::NotOpen, ser->errorString().toStdString());
        waitForArduino();
        keeping_handshake_bytes = false;
        parent.is_connected = true;
        return true;
    } catch (const ard_error& e) {
        keep_connect_failure(e.kind);
    } catch (...) {
        keep_connect_failure(ard_error::Kind::PortError);
    }
    say("Not able to connect on this port");
    close_port();
    parent.is_connected = false;
    return false;
}

void ard_connect::keep_connect_failure(ard_error::Kind kind)
{
    keeping_handshake_bytes = false;
    connect_failure.kind = kind;
    if (ser && ser->error() != QSerialPort::NoError && ser->error() != QSerialPort::TimeoutError) {
        connect_failure.port_error = static_cast<int>(ser->error());
        connect_failure.port_error_text = ser->errorString();
    }
}

void ard_connect::waitForArduino()
{
    const QDeadlineTimer deadline(bounds_.handshake_timeout_ms);
    QByteArray text;
    while (!text.contains(zarvo_protocol::kReadyPhrase)) {
        text = read_frame(deadline, HighByte::kFailAtOnce);
        say(console_text(text.constData(), static_cast<std::size_t>(text.size())));
    }
}

QString ard_connect::recvFromArduino()
{
    const QByteArray text = read_frame(QDeadlineTimer(bounds_.reply_timeout_ms), HighByte::kReadToEnd);
    return QString::fromLatin1(text.constData(), text.size());
}

void ard_connect::sendToArduino(const QByteArray& text)
{
    if (!is_open())
        throw ard_error(ard_error::Kind::NotOpen, "port not open");
    ser->clearError();
    if (ser->write(text) != text.size()) {
        check_port("write");
        throw ard_error(ard_error::Kind::PortError, "write failed");
    }
    // QSerialPort queues what is written; with no event loop running the
    // bytes leave only while we wait for them.
    const QDeadlineTimer deadline(bounds_.reply_timeout_ms);
    while (ser->bytesToWrite() > 0) {
        // The wait also reads, and gives up at once while the port's read
        // buffer is full: make room first.
        take_received();
        ser->clearError();
        if (!ser->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            check_port("write");
            if (deadline.hasExpired())
                throw ard_error(ard_error::Kind::Timeout, "write did not complete");
        }
    }
}

void ard_connect::runTest(const QString& command)
{
    if (!is_open())
        return;
    print_held_lines(false);
    QString text;
    try {
        sendToArduino(command.toLatin1());
        text = recvFromArduino();
    } catch (const ard_error& e) {
        if (e.kind == ard_error::Kind::BadByte || e.kind == ard_error::Kind::TooLong) {
            // A flooding board spoils every reply: at most one line a second.
            if (const auto line = repeated_lines.offer(std::string("reply dropped : ") + e.what()))
                say(*line);
            return;
        }
        lose_connection();
        return;
    }
    const ReplyFields fields = split_reply(text);
    parent.current_pan = fields.pan;
    if (fields.count < 2) {
        say("error split data :  " + std::to_string(fields.count));
        return;
    }
    parent.current_tilt = fields.tilt;
    if (parent.update_LCD_display)
        parent.update_LCD_display();
}

bool ard_connect::is_open() const { return ser && ser->isOpen(); }

void ard_connect::close_port()
{
    print_held_lines(true);
    if (is_open())
        ser->close();
}

void ard_connect::print_held_lines(bool all)
{
    if (!repeated_lines.holds_any())
        return;
    for (const std::string& line : repeated_lines.take_held(all))
        say(line);
}

void ard_connect::disconnect()
{
    // Every write has gone out and its reply has been read (runTest waits for
    // both), so nothing is cut off on the line.
    if (is_open())
        end_connection("Disconnected from port : ");
}

void ard_connect::lose_connection()
{
    end_connection("Lost connection to port : ");
    if (parent.connection_lost)
        parent.connection_lost();
}

void ard_connect::end_connection(const char* why)
{
    print_held_lines(true);
    say(why + port_name.toStdString());
    close_port();
    parent.is_connected = false;
}

QByteArray ard_connect::read_frame(QDeadlineTimer deadline, HighByte high_byte)
{
    using zarvo_protocol::FrameResult;
    for (;;) {
        switch (push_next(deadline)) {
        case FrameResult::kNone:
            break;
        case FrameResult::kFrame:
            return QByteArray(reader.text(), reader.length());
        case FrameResult::kHighByte:
            // The reader gives the frame up at the byte; the rest of it up to
            // its end marker is skipped, and none of it is taken for a frame.
            if (high_byte == HighByte::kReadToEnd) {
                while (reader.inside())
                    push_next(deadline);
            }
            throw ard_error(ard_error::Kind::BadByte, "byte of 128 or more in frame");
        case FrameResult::kOverlong:
            throw ard_error(ard_error::Kind::TooLong,
                            "frame longer than " + std::to_string(max_frame_length) + " bytes");
        }
    }
}

zarvo_protocol::FrameResult ard_connect::push_next(QDeadlineTimer deadline)
{
    if (input_pos == input_end)
        fill(deadline);
    if (input_pos == gap_at) {
        // Bytes were dropped before this one: the frame they cut is given
        // up, and reading starts again at the next start marker, so that no
        // frame is made of the head of one and the tail of another.
        reader.reset();
        gap_at = -1;
    }
    return reader.push(input[input_pos++]);
}

// Waits until `deadline` for received bytes and takes them into `input`,
// which is empty.
void ard_connect::fill(QDeadlineTimer deadline)
{
    if (!is_open())
        throw ard_error(ard_error::Kind::NotOpen, "port not open");
    for (;;) {
        ser->clearError();
        if (ser->bytesAvailable() > 0) {
            take_received();
            if (input_end > input_pos)
                return;
        }
        if (deadline.hasExpired())
            throw ard_error(ard_error::Kind::Timeout, "no frame in time");
        ser->clearError();
        if (!ser->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            check_port("wait");
    }
}

// Moves what the port's buffer holds into `input`, behind what is still to
// be read there, and empties the port's buffer: what does not fit is
// dropped, and where it was is marked in `input` as the gap.
void ard_connect::take_received()
{
    ser->clearError();
    if (input_pos > 0) {
        std::memmove(input, input + input_pos, static_cast<std::size_t>(input_end - input_pos));
        input_end -= input_pos;
        if (gap_at >= 0)
            gap_at -= input_pos;
        input_pos = 0;
    }
    const qint64 got = ser->read(input + input_end, input_buffer_bytes - input_end);
    check_port("read");
    if (got > 0) {
        if (keeping_handshake_bytes) {
            QByteArray& kept = connect_failure.received;
            const int room = handshake_bytes_kept - kept.size();
            kept.append(input + input_end, static_cast<int>(std::min<qint64>(room, got)));
            connect_failure.received_cut = connect_failure.received_cut || got > room;
        }
        input_end += static_cast<int>(got);
    }
    const qint64 left = ser->bytesAvailable();
    if (left > 0) {
        ser->skip(left);
        // One gap at a time: when the reader has not reached an earlier one
        // yet, what came after that one is dropped too, which joins the two.
        if (gap_at < 0)
            gap_at = input_end;
        else
            input_end = gap_at;
    }
}

// A pseudo-terminal or USB adapter that goes away shows up as a read error
// while the port still reports itself open, so every wait and read is
// followed by a look at error().
void ard_connect::check_port(const char* during)
{
    const QSerialPort::SerialPortError error = ser->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    throw ard_error(ard_error::Kind::PortError, std::string(during) + ": " + ser->errorString().toStdString());
}

QStringList available_port_names()
{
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
