// The real program in a real window on a virtual X display of its own
// (xvfb-run), driven by real input events (xdotool): clicks queued while a
// handshake holds the window, and hover aiming with a form that asks for no
// pointer tracking. Each run starts its own X server, so that the pointer
// and the keyboard are the test's alone.
#include <unistd.h>

#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "app_fixture.h"
#include "board_sim.h"

using namespace zarvo_test;

namespace {

const char kHandshakeFailed[] = "Not able to connect on this port";

// The tracker on the virtual display, in a prepared working directory.
class RealWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no virtual X display (xvfb-run is missing)";
        xdotool_ = QStandardPaths::findExecutable("xdotool");
        if (xdotool_.isEmpty())
            GTEST_SKIP() << "xdotool is missing";
    }

    void TearDown() override
    {
        if (tracker_.state() != QProcess::NotRunning) {
            tracker_.kill();
            tracker_.waitForFinished(5000);
        }
    }

    // Starts the program and waits for its window.
    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        tracker_.setProcessEnvironment(env);
        tracker_.setWorkingDirectory(work.path(""));
        tracker_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tracker_.start(QString::fromUtf8(ZARVO_TRACKER_BIN), QStringList());
        ASSERT_TRUE(tracker_.waitForStarted(10000));
        const QString found = xdo({"search", "--sync", "--onlyvisible", "--name", "^Zarvo Tracker$"}, 30000);
        window_ = found.split('\n', Qt::SkipEmptyParts).value(0);
        ASSERT_FALSE(window_.isEmpty()) << "the window did not appear";
    }

    // Runs xdotool with `args` and returns what it printed.
    QString xdo(const QStringList& args, int ms = 15000)
    {
        QProcess run;
        run.start(xdotool_, args);
        if (!run.waitForFinished(ms)) {
            run.kill();
            run.waitForFinished();
            ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " did not finish";
            return {};
        }
        EXPECT_EQ(run.exitCode(), 0) << "xdotool " << args.join(' ').toStdString() << ": "
                                     << run.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(run.readAllStandardOutput());
    }

    // The centre of a widget of the form, in window coordinates, from its
    // geometry in the working directory's form file.
    QPoint centre_of(const QString& name)
    {
        QFile form(work.path("tracking.ui"));
        EXPECT_TRUE(form.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(form.readAll());
        const QRegularExpression geometry(
            "name=\"" + name +
            "\">\\s*<property name=\"geometry\"><rect><x>(\\d+)</x><y>(\\d+)</y><width>(\\d+)</width>"
            "<height>(\\d+)</height>");
        const QRegularExpressionMatch m = geometry.match(text);
        EXPECT_TRUE(m.hasMatch()) << "no geometry for " << name.toStdString();
        return QPoint(m.captured(1).toInt() + m.captured(3).toInt() / 2,
                      m.captured(2).toInt() + m.captured(4).toInt() / 2);
    }

    QStringList move_args(QPoint at)
    {
        return {"mousemove", "--window", window_, QString::number(at.x()), QString::number(at.y())};
    }
    void move_to(QPoint at) { xdo(move_args(at)); }
    void click(const QString& widget, int times = 1)
    {
        xdo(move_args(centre_of(widget)) +
            QStringList{"click", "--repeat", QString::number(times), "--delay", "150", "1"});
    }
    // Replaces a line edit's text by typing, as a user does.
    void type_into(const QString& widget, const QString& text)
    {
        click(widget);
        xdo({"key", "--clearmodifiers", "ctrl+a"});
        xdo({"type", "--delay", "10", text});
    }

    // Everything the program has printed on standard output so far.
    QString output()
    {
        printed_ += QString::fromLocal8Bit(tracker_.readAllStandardOutput());
        return printed_;
    }
    // Waits until the output holds `text` `times` times.
    bool wait_for_output(const QString& text, int ms, int times = 1)
    {
        QDeadlineTimer deadline(ms);
        while (output().count(text) < times) {
            if (deadline.hasExpired() || tracker_.state() == QProcess::NotRunning)
                return false;
            tracker_.waitForReadyRead(100);
        }
        return true;
    }

    // The last command the board received.
    static QString last_command(const BoardSim& sim)
    {
        const QStringList lines = sim.log().split('\n', Qt::SkipEmptyParts);
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            if (line->startsWith('<'))
                return *line;
        return {};
    }
    static bool wait_for_command(const BoardSim& sim, const QString& command, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (last_command(sim) != command) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    WorkDir work{/*with_cascade=*/true};
    QProcess tracker_;
    QString printed_;
    QString xdotool_;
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
    ASSERT_FALSE(output().contains(kHandshakeFailed))
        << "the handshake ended before the clicks were made; nothing was tested";

    ASSERT_TRUE(wait_for_output(kHandshakeFailed, 20000)) << output().toStdString();
    // The window answers at once: the queued clicks run no handshake.
    click("Manual_checkbox");
    EXPECT_TRUE(wait_for_output("True\n", 4000)) << output().toStdString();

    EXPECT_TRUE(sim.wait_for_log("closed\n"));
    QThread::msleep(1000);  // room for a second attempt, were one to start
    EXPECT_EQ(output().count(kHandshakeFailed), 1) << output().toStdString();
    EXPECT_EQ(sim.log().count("closed\n"), 1) << "the port was opened more than once";

    // A click made after the handshake starts the next one.
    click("ConnectButton");
    EXPECT_TRUE(sim.wait_for_log("closed\nclosed\n", 20000)) << "a fresh click started no handshake";
    EXPECT_TRUE(wait_for_output(kHandshakeFailed, 5000, 2)) << output().toStdString();

    click("QuitButton");
    EXPECT_TRUE(tracker_.waitForFinished(20000)) << "Quit did not end the program";
    EXPECT_TRUE(output().endsWith("Quit\n")) << output().toStdString();
}

TEST_F(RealWindow, HoverAimsWithAFormThatTracksNothing)
{
    // A form that meets the form contract but leaves pointer tracking off
    // everywhere, on its root and on the picture.
    QFile form(work.path("tracking.ui"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(form.readAll());
    form.close();
    const QString tracking = "<property name=\"mouseTracking\"><bool>true</bool></property>";
    ASSERT_EQ(text.count(tracking), 2);
    text.remove(tracking);
    ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
    form.write(text.toUtf8());
    form.close();

    BoardSim sim({"--ready-delay", "100", "--rate", "0"});
    ASSERT_FALSE(sim.port.isEmpty()) << "simulator did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    type_into("COMlineEdit", sim.port);
    click("ConnectButton");
    ASSERT_TRUE(wait_for_output("Zarvo servos ready!\n", 20000)) << output().toStdString();
    click("Manual_checkbox");
    ASSERT_TRUE(wait_for_output("True\n", 20000)) << output().toStdString();

    // Pointer moves with no button held, over the picture.
    struct Case {
        QPoint at;
        const char* command;
    };
    const Case cases[] = {{{71, 36}, "<80,22,3>"}, {{909, 469}, "<99,79,3>"}, {{490, 252}, "<90,50,3>"}};
    for (const Case& c : cases) {
        move_to(c.at);
        EXPECT_TRUE(wait_for_command(sim, c.command, 10000))
            << "pointer at " << c.at.x() << "," << c.at.y() << ": " << last_command(sim).toStdString();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing && !qEnvironmentVariableIsSet("ZARVO_VIRTUAL_DISPLAY")) {
        qputenv("ZARVO_VIRTUAL_DISPLAY", "1");
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"), const_cast<char*>("-screen 0 1600x900x24")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        // No xvfb-run: never use the display of whoever runs the tests.
        qunsetenv("DISPLAY");
    }
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
