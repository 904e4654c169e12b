// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-board-sim as a child process on a pseudo-terminal of its own, for
// the link, window and end-to-end tests and the benchmarks: started with the
// given flags, logging every command the host sends to a file of its own,
// and stopped again on destruction.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "stand_in.h"

namespace zarvo_test {

class BoardSim {
public:
    // Waits up to `first_line_ms` for the simulator to name its device.
    explicit BoardSim(QStringList flags, int first_line_ms = 10000);

    // Everything the simulator has logged so far, and as lines.
    QString log() const;
    QStringList log_lines() const;
    // Waits until the log holds `text`; the simulator logs asynchronously.
    bool wait_for_log(const QString& text, int ms = 3000) const;

    // The frames the board has received, as logged ("<90,90,0>" and the
    // like), the last of them, and waiting until the last is `command`.
    QStringList commands() const;
    QString last_command() const;
    bool wait_for_command(const QString& command, int ms) const;

private:
    static std::vector<std::string> arguments(const QStringList& flags, const QString& log_path);

    QTemporaryDir dir_;
    QString log_path_;
    StandIn process_;

public:
    QString port;  // the device to connect to; empty if the simulator did not start
};

}  // namespace zarvo_test
