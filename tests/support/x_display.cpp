// SPDX-License-Identifier: GPL-3.0-or-later
#include "x_display.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace zarvo_test {

void rerun_on_private_x_server(int argc, char** argv)
{
    // Listing returns at once, leaving DISPLAY as it was.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return;
    // Set at the next step before execv, the variable reaches the rerun program, which returns
    // here instead of starting yet another server.
    if (qEnvironmentVariableIsSet("ZARVO_VIRTUAL_DISPLAY"))
        return;
    if (!QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        qputenv("ZARVO_VIRTUAL_DISPLAY", "1");
        static const char script[] = ZARVO_SOURCE_DIR "/tests/support/with_xvfb.sh";
        // The script gets the program's own argv, argv[0] included, after its own path; execv
        // needs the closing null pointer.
        std::vector<char*> args{const_cast<char*>(script)};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        // execv returns only when it fails, and then the code falls through to unsetting DISPLAY.
        execv(script, args.data());
    }
    // No private server: never use the display of whoever runs the tests.
    qunsetenv("DISPLAY");
}

QString xdotool(const QStringList& args, int ms)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // On timeout the process is killed and reaped, and the result is empty.
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " did not finish";
        return {};
    }
    // A failed run is reported, but whatever it printed is still returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString find_window(const QString& name, int ms)
{
    const QString found = xdotool({"search", "--sync", "--onlyvisible", "--name", name}, ms);
    // xdotool prints one window id a line; value(0) gives an empty text when it printed none.
    return found.split('\n', Qt::SkipEmptyParts).value(0);
}

std::map<QString, QRect> form_geometry(const QString& path)
{
    std::map<QString, QRect> where;
    // Laid out by Qt on the display the tracker uses, with its fonts: the
    // form's layouts, not the file, decide where the widgets go.
    QProcess layout;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY, as rerun_on_private_x_server leaves it when there is no Xvfb, the layout is
    // made offscreen.
    environment.insert("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    layout.setProcessEnvironment(environment);
    // The child's errors show in the test's output; only its standard output is parsed.
    layout.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    layout.start(QStringLiteral(ZARVO_FORM_LAYOUT_BIN), {path});
    // A run that hangs for 30 s, crashes or exits non-zero gives an empty map.
    if (!layout.waitForFinished(30000)) {
        layout.kill();
        layout.waitForFinished();
        return where;
    }
    if (layout.exitStatus() != QProcess::NormalExit || layout.exitCode() != 0)
        return where;
    const QStringList lines = QString::fromUtf8(layout.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Each line is "name x y width height"; lines with another field count are skipped, and a
        // repeated name keeps its last rectangle.
        const QStringList field = line.split(' ');
        if (field.size() == 5)
            where[field[0]] = QRect(field[1].toInt(), field[2].toInt(), field[3].toInt(), field[4].toInt());
    }
    return where;
}

QRect widget_rect(const std::map<QString, QRect>& form, const QString& name)
{
    const auto widget = form.find(name);
    EXPECT_TRUE(widget != form.end()) << "the form has no " << name.toStdString();
    return widget != form.end() ? widget->second : QRect();
}

QPoint widget_centre(const std::map<QString, QRect>& form, const QString& name)
{
    return widget_rect(form, name).center();
}

}  // namespace zarvo_test
