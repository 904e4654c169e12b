// SPDX-License-Identifier: GPL-3.0-or-later
#include "running_program.h"

#include <QDeadlineTimer>

namespace zarvo_test {

RunningProgram::RunningProgram() : environment_(QProcessEnvironment::systemEnvironment()) {}

RunningProgram::~RunningProgram()
{
    if (running()) {
        // Waiting after the kill lets the process end before QProcess is destroyed.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool RunningProgram::start(const QString& program, const QStringList& args, const QString& dir, const QString& platform)
{
    // Setting it on environment_ overrides any QT_QPA_PLATFORM the test's environment held.
    environment_.insert("QT_QPA_PLATFORM", platform);
    process_.setProcessEnvironment(environment_);
    process_.setWorkingDirectory(dir);
    process_.start(program, args);
    return process_.waitForStarted(10000);
}

QString RunningProgram::output()
{
    // Each read hands over only the bytes that are new, so they are added to output_ to keep the
    // whole output.
    output_ += process_.readAllStandardOutput();
    return QString::fromUtf8(output_);
}

bool RunningProgram::wait_until(const std::function<bool(const QString& output)>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done(output())) {
        // On time-out or exit, the output is checked once more, so bytes that arrived last still
        // count.
        if (deadline.hasExpired() || !running())
            return done(output());
        // Blocks for up to 100 ms for new output before checking again.
        process_.waitForReadyRead(100);
    }
    return true;
}

bool RunningProgram::wait_for_output(const QString& text, int ms, int times)
{
    // With times = 2, this waits for the text to appear twice anywhere in the output.
    return wait_until([&](const QString& output) { return output.count(text) >= times; }, ms);
}

}  // namespace zarvo_test
