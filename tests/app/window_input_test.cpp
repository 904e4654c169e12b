// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in a real window on a virtual X display of its own,
// driven by real input events (xdotool): clicks queued while a handshake
// holds the window, and hover aiming with a form that asks for no pointer
// tracking. Each run starts its own X server, so that the pointer and the
// keyboard are the test's alone.
#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include "app_fixture.h"
#include "board_sim.h"
#include "running_program.h"
#include "x_display.h"

using namespace zarvo_test;

namespace {

const char kHandshakeFailed[] = "Not able to connect on this port";

// The tracker on the virtual display, in a prepared working directory.
class RealWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no virtual X display (Xvfb is missing)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "xdotool is missing";
    }

    // Starts the program with the working directory's form, read once for
    // where its widgets are, and waits for its window.
    void start()
    {
        form_ = form_geometry(work.path("tracking.ui"));
        tracker.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ASSERT_TRUE(tracker.start(ZARVO_TRACKER_BIN, {}, work.path(), "xcb"));
        window_ = find_window("^Zarvo Tracker$", 30000);
        ASSERT_FALSE(window_.isEmpty()) << "the window did not appear";
    }

    QString xdo(const QStringList& args) { return xdotool(args, 15000); }

    QStringList move_args(QPoint at)
    {
        return {"mousemove", "--window", window_, QString::number(at.x()), QString::number(at.y())};
    }
    void move_to(QPoint at) { xdo(move_args(at)); }
    void click(const QString& widget, int times = 1)
    {
        xdo(move_args(widget_centre(form_, widget)) +
            QStringList{"click", "--repeat", QString::number(times), "--delay", "150", "1"});
    }
    // Replaces a line edit's text by typing, as a user does.
    void type_into(const QString& widget, const QString& text)
    {
        click(widget);
        xdo({"key", "--clearmodifiers", "ctrl+a"});
        xdo({"type", "--delay", "10", text});
    }

    WorkDir work{/*with_cascade=*/true};
    RunningProgram tracker;
    std::map<QString, QRect> form_;  // the form's widgets, read at start()
    QString window_;
};

TEST_F(RealWindow, ClicksMadeDuringAHandshakeDoNotStartAnother)
{
    BoardSim sim({"--never-ready"});
    ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    type_into("COMlineEdit", sim.port);

    // One click starts a handshake with a board that never gets ready (5 s);
    // nine more are made while it holds the window.
    click("ConnectButton");
    QThread::msleep(300);
    click("ConnectButton", 9);
    ASSERT_FALSE(tracker.output().contains(kHandshakeFailed))
        << "the handshake ended before the clicks were made; nothing was tested";

    ASSERT_TRUE(tracker.wait_for_output(kHandshakeFailed, 20000)) << tracker.output().toStdString();
    // The window answers at once: the queued clicks run no handshake.
    click("Manual_checkbox");
    EXPECT_TRUE(tracker.wait_for_output("True\n", 4000)) << tracker.output().toStdString();

    EXPECT_TRUE(sim.wait_for_log("closed\n"));
    QThread::msleep(1000);  // room for a second attempt, were one to start
    EXPECT_EQ(tracker.output().count(kHandshakeFailed), 1) << tracker.output().toStdString();
    EXPECT_EQ(sim.log().count("closed\n"), 1) << "the port was opened more than once";

    // A click made after the handshake starts the next one.
    click("ConnectButton");
    EXPECT_TRUE(sim.wait_for_log("closed\nclosed\n", 20000)) << "a fresh click started no handshake";
    EXPECT_TRUE(tracker.wait_for_output(kHandshakeFailed, 5000, 2)) << tracker.output().toStdString();

    click("QuitButton");
    EXPECT_TRUE(tracker.process().waitForFinished(20000)) << "Quit did not end the program";
    EXPECT_TRUE(tracker.output().endsWith("Quit\n")) << tracker.output().toStdString();
}

TEST_F(RealWindow, HoverAimsWithAFormThatTracksNothing)
{
    // A form that meets the form contract but leaves pointer tracking off
    // everywhere, on its root and on the picture.
    const QString form = work.path("tracking.ui");
    QString text = QString::fromUtf8(file_bytes_at(form));
    const QString tracking = "<property name=\"mouseTracking\"><bool>true</bool></property>";
    ASSERT_EQ(text.count(tracking), 2);
    text.remove(tracking);
    ASSERT_NO_FATAL_FAILURE(write_file_at(form, text.toUtf8().toStdString()));

    BoardSim sim({"--ready-delay", "100", "--rate", "0"});
    ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    type_into("COMlineEdit", sim.port);
    click("ConnectButton");
    ASSERT_TRUE(tracker.wait_for_output("Zarvo servos ready!\n", 20000)) << tracker.output().toStdString();
    click("Manual_checkbox");
    ASSERT_TRUE(tracker.wait_for_output("True\n", 20000)) << tracker.output().toStdString();

    // Pointer moves with no button held, over the picture.
    struct Case {
        QPoint at;
        const char* command;
    };
    const Case cases[] = {{{71, 36}, "<80,22,3>"}, {{909, 469}, "<99,79,3>"}, {{490, 252}, "<90,50,3>"}};
    for (const Case& c : cases) {
        move_to(c.at);
        EXPECT_TRUE(sim.wait_for_command(c.command, 10000))
            << "pointer at " << c.at.x() << "," << c.at.y() << ": " << sim.last_command().toStdString();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    rerun_on_private_x_server(argc, argv);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
