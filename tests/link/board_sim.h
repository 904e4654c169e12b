// Runs zarvo-board-sim as a child process for the link tests and the link
// benchmark: starts it with the given flags, reads the pseudo-terminal's path
// from its first output line, and stops it again on destruction.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#ifndef ZARVO_BOARD_SIM
#error "ZARVO_BOARD_SIM must name the zarvo-board-sim executable"
#endif

class BoardSim {
public:
    // Every simulator logs what the host sends to a file of its own.
    explicit BoardSim(QStringList flags) {
        log_path = dir.filePath("commands.log");
        flags << "--log-commands" << log_path;
        process.setProgram(QStringLiteral(ZARVO_BOARD_SIM));
        process.setArguments(flags);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(5000)) return;
        QDeadlineTimer deadline(5000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        port = QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    ~BoardSim() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // Everything the simulator has logged so far.
    QString log() const {
        QFile f(log_path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(f.readAll());
    }

    // Waits until the log holds `text`; the simulator logs asynchronously.
    bool wait_for_log(const QString& text, int ms = 3000) const {
        QDeadlineTimer deadline(ms);
        while (!log().contains(text)) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(10);
        }
        return true;
    }

    QString port;  // the device to connect to; empty if the simulator did not start

private:
    QTemporaryDir dir;
    QString log_path;
    QProcess process;
};
