// SPDX-License-Identifier: GPL-3.0-or-later
// A program the test starts as a user would: in a working directory of the
// test's choosing, on the Qt platform it names, with its standard output
// collected. Killed when this goes if it still runs.
#pragma once

#include <functional>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zarvo_test {

class RunningProgram {
public:
    RunningProgram();
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The environment it starts with: the test's own, to change before start().
    QProcessEnvironment& environment() { return environment_; }
    // Starts `program` with `args` in `dir` on the Qt platform `platform`;
    // false if it has not started within 10 s.
    bool start(const QString& program, const QStringList& args, const QString& dir,
               const QString& platform = QStringLiteral("offscreen"));

    // All of its standard output so far.
    QString output();
    // Waits until `done` holds for its standard output; false when it ends
    // or `ms` runs out first.
    bool wait_until(const std::function<bool(const QString& output)>& done, int ms);
    // Waits until its standard output holds `text` `times` times.
    bool wait_for_output(const QString& text, int ms, int times = 1);

    bool running() const { return process_.state() != QProcess::NotRunning; }
    QProcess& process() { return process_; }

private:
    QProcessEnvironment environment_;
    QProcess process_;
    QByteArray output_;
};

}  // namespace zarvo_test
