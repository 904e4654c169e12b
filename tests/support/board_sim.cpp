// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-board-sim as a child process, and the commands it logs.
#include "board_sim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#ifndef ZARVO_BOARD_SIM_BIN
#error "ZARVO_BOARD_SIM_BIN must name the zarvo-board-sim executable"
#endif

namespace zarvo_test {

// Builds the simulator's command line: the test's flags in their order, then "--log-commands" and
// the log path, so the log option always comes last.
std::vector<std::string> BoardSim::arguments(const QStringList& flags, const QString& log_path)
{
    std::vector<std::string> words;
    for (const QString& flag : flags)
        words.push_back(flag.toStdString());
    words.push_back("--log-commands");
    words.push_back(log_path.toStdString());
    return words;
}

// Members start in declaration order (dir_, log_path_, process_, port), so the temporary directory
// exists before the log path is taken from it, and the process has started before its port is
// read.
BoardSim::BoardSim(QStringList flags, int first_line_ms)
    : log_path_(dir_.filePath("commands.log")),
      process_(ZARVO_BOARD_SIM_BIN, arguments(flags, log_path_), first_line_ms),
      port(QString::fromStdString(process_.port()))
{}

QString BoardSim::log() const
{
    QFile f(log_path_);
    // A log the simulator has not created yet reads as empty.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll());
}

QStringList BoardSim::log_lines() const
{
    QStringList lines = log().split('\n');
    // The newline that ends the last line leaves an empty final element, and dropping it keeps
    // "a\nb\n" at two lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool BoardSim::wait_for_log(const QString& text, int ms) const
{
    QDeadlineTimer deadline(ms);
    // The whole file is read again every 10 ms until the text appears or the deadline passes.
    while (!log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

QStringList BoardSim::commands() const
{
    QStringList frames;
    // Only lines starting with '<' are received frames; any other logged line is skipped.
    for (const QString& line : log_lines())
        if (line.startsWith('<'))
            frames << line;
    return frames;
}

QString BoardSim::last_command() const
{
    const QStringList frames = commands();
    return frames.isEmpty() ? QString() : frames.last();
}

bool BoardSim::wait_for_command(const QString& command, int ms) const
{
    QDeadlineTimer deadline(ms);
    // Only the latest frame is compared, so a matching command that has since been followed by
    // another does not count.
    while (last_command() != command) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace zarvo_test
