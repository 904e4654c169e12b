// SPDX-License-Identifier: GPL-3.0-or-later
// The window's signs on a real window shown on a virtual X server, driven
// by input events: the status line in each state, the reason of each kind
// of failed Connect beside the connection label's unchanged text, the
// overlay's tip, and the panel's Return key, "saved" sign and failure line.
#include <unistd.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include "app_fixture.h"
#include "board_sim.h"
#include "pty_peer.h"
#include "vision/opr.h"

using namespace zarvo_test;

namespace {

const char kFailedLine[] = "Not able to connect on this port\n";
// Set for the run of this program as another user: the root-only port.
const char kRootOnlyPortVariable[] = "ZARVO_TEST_ROOT_ONLY_PORT";

// Every text the status line was painted with, in order.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* line) : line_(line) { line->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == line_ && event->type() == QEvent::Paint && (texts.isEmpty() || texts.last() != line_->text()))
            texts << line_->text();
        return false;
    }

private:
    QLabel* line_;
};

class StatusWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        ASSERT_TRUE(work.ready());
        opr::load_face_cascade(work.path("haarcascade_frontalface_default.xml").toStdString());
        rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
        app = start_app(rig);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        ASSERT_NE(app->StatusLine, nullptr);
        painted = std::make_unique<PaintedTexts>(app->StatusLine);
    }

    QString status() const { return app->StatusLine->text(); }
    QLabel* settings_line() const { return app->findChild<QLabel*>("SettingsStatus"); }

    void type_port(const QString& port)
    {
        app->COMlineEdit->selectAll();
        QTest::keyClicks(app->COMlineEdit, port);
    }
    // A click on Connect, which returns once the handshake has ended; what
    // it printed.
    std::string click_connect()
    {
        CoutCapture out;
        QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
        return out.text();
    }
    // Frame-loop passes until `done` holds or `passes` have run.
    bool passes_until(const std::function<bool()>& done, int passes)
    {
        for (int i = 0; i < passes && !done(); ++i)
            app->record_pass();
        return done();
    }
    void run_for(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            app->record_pass();
    }

    WorkDir work{/*with_cascade=*/true};
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;
    std::unique_ptr<PaintedTexts> painted;
};

TEST_F(StatusWindow, SaysWhatTheWindowDoesInEachState)
{
    EXPECT_TRUE(status().startsWith("not connected")) << status().toStdString();
    app->record_pass();
    EXPECT_EQ(status(), "not connected \xc2\xb7 camera 640x480, stretched");
    run_for(700);
    EXPECT_TRUE(status().contains(QRegularExpression(" \xc2\xb7 [0-9]+ fps \xc2\xb7 camera 640x480, stretched$")))
        << status().toStdString();

    BoardSim board({"--ready-delay", "300"});
    ASSERT_FALSE(board.port.isEmpty()) << "simulator did not start";
    type_port(board.port);
    click_connect();
    ASSERT_TRUE(app->is_connected);
    // Painted while the handshake held the window.
    EXPECT_TRUE(painted->texts.filter(QRegularExpression("^connecting")).size() == 1)
        << painted->texts.join(" | ").toStdString();

    rig.frames->clear();
    rig.frames->push_back(face_right_of_centre_frame());
    ASSERT_FALSE(rig.frames->front().empty());
    app->record_pass();
    EXPECT_TRUE(status().startsWith("tracking \xc2\xb7 ")) << status().toStdString();

    // No face in a 16:9 picture: held, then roaming once the hold runs out.
    rig.frames->clear();
    rig.frames->push_back(solid_frame(960, 540, cv::Scalar(90, 90, 90)));
    app->record_pass();
    EXPECT_TRUE(status().startsWith("holding \xc2\xb7 ")) << status().toStdString();
    EXPECT_TRUE(status().endsWith(" \xc2\xb7 camera 960x540")) << status().toStdString();
    EXPECT_TRUE(passes_until([&] { return app->empty_frame_number == 0; }, 60));
    app->record_pass();
    EXPECT_TRUE(status().startsWith("roaming \xc2\xb7 ")) << status().toStdString();

    // The overlay's tip, which manual mode leaves out: the pointer aims there.
    const QPoint middle(480, 270);
    QHelpEvent ask(QEvent::ToolTip, middle, app->label->mapToGlobal(middle));
    QApplication::sendEvent(app->label, &ask);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("the circle is the lock zone at the centre; the cross is the face; "
                                          "green: locked"))
        << QToolTip::text().toStdString();
    QToolTip::hideText();

    QTest::mouseClick(app->Manual_checkbox, Qt::LeftButton, {}, QPoint(8, app->Manual_checkbox->height() / 2));
    ASSERT_TRUE(app->manual_mode);
    app->record_pass();
    EXPECT_TRUE(status().startsWith("manual \xc2\xb7 ")) << status().toStdString();
    QApplication::sendEvent(app->label, &ask);
    EXPECT_FALSE(QToolTip::isVisible());

    QTest::mouseClick(app->PauseButton, Qt::LeftButton);
    ASSERT_FALSE(app->rec);
    EXPECT_EQ(status(), "paused \xc2\xb7 camera 960x540");

    // A state of other code's own, and the line's own back.
    app->set_status_state("calibrating");
    EXPECT_TRUE(status().startsWith("calibrating")) << status().toStdString();
    app->set_status_state(QString());
    EXPECT_EQ(status(), "paused \xc2\xb7 camera 960x540");

    // A failed read, after a Resume; the loop runs until the next Pause.
    rig.frames->clear();
    rig.frames->push_back(cv::Mat());
    const int reads = rig.log->reads;
    rig.on_read = [&](int n) {
        if (n == reads + 3)
            QMetaObject::invokeMethod(app->PauseButton, "click", Qt::QueuedConnection);
    };
    QTest::mouseClick(app->PauseButton, Qt::LeftButton);  // Resume
    EXPECT_EQ(status(), "paused \xc2\xb7 no picture");
    EXPECT_TRUE(
        painted->texts.filter(QRegularExpression("^manual( \xc2\xb7 [0-9]+ fps)? \xc2\xb7 no picture$")).size() >= 1)
        << painted->texts.join(" | ").toStdString();
}

// Without a picture the line gives no rate (the loop only waits then), and
// the picture area says, under "check camera ID", how to choose another
// camera and that the demo runs without one; with a picture back, the rate
// is back and the hint gone.
TEST_F(StatusWindow, WithoutAPictureTheAreaSaysWhatToDoAndTheLineGivesNoRate)
{
    // The light pixels of the picture area's lower half: its text's.
    const auto hint_pixels = [this] {
        const QImage shown = app->label->grab().toImage();
        int light = 0;
        for (int y = shown.height() / 2 + 12; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                light += qGray(shown.pixel(x, y)) > 120;
        return light;
    };
    rig.frames->clear();
    rig.frames->push_back(cv::Mat());
    run_for(700);
    EXPECT_EQ(status(), "not connected \xc2\xb7 no picture");
    EXPECT_EQ(app->label->text(), "check camera ID");
    EXPECT_GT(hint_pixels(), 500) << "no hint under the label's text";

    rig.frames->clear();
    rig.frames->push_back(solid_frame(960, 540, cv::Scalar(30, 30, 30)));
    run_for(700);
    EXPECT_TRUE(status().contains(QRegularExpression(" \xc2\xb7 [0-9]+ fps \xc2\xb7 camera 960x540$")))
        << status().toStdString();
    EXPECT_EQ(app->label->text(), "");
    EXPECT_EQ(hint_pixels(), 0);
}

// What a failed Connect shows: the label's text as ever, its reason and
// next step in the label's and the status line's tips, the short reason on
// the status line; the console's line as ever.
TEST_F(StatusWindow, EachConnectFailureSaysWhy)
{
    struct Case {
        const char* what;
        std::vector<PtyPeer::Step> board;  // no board: a port that does not exist
        const char* brief;
        std::vector<QString> tip_holds;
    };
    QString present = "No serial port is present";
    if (!available_port_names().isEmpty())
        present = "Ports present: " + available_port_names().join(", ") + ".";
    const Case cases[] = {
        {"no such port",
         {},
         "no port /dev/zarvo-no-such-port",
         {"/dev/zarvo-no-such-port could not be opened: No such file or directory.", present}},
        {"a board that never answers",
         {{60000, ""}},
         "%1 did not answer: flash the firmware",
         {"did not say it was ready within 2 s", "Flash the firmware", "The board sent nothing."}},
        {"a board that sends junk",
         {{100, std::string("\x01noise\xff<Zarvo", 13)}},
         "%1 did not answer: flash the firmware",
         {"What the board sent: \"\\x01noise\\xff<Zarvo\"."}},
        {"a board at another baud rate",
         {{100, "<Za\x9crvo>"}},
         "%1 sent garbled bytes: check the baud rate",
         {"What the board sent: \"<Za\\x9crvo>\"."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PtyPeer> board;
        QString port = "/dev/zarvo-no-such-port";
        if (!c.board.empty()) {
            board = std::make_unique<PtyPeer>(c.board);
            ASSERT_FALSE(board->port.isEmpty());
            port = board->port;
        }
        ard_connect::Bounds bounds;
        bounds.handshake_timeout_ms = 2000;
        app->ard->set_bounds(bounds);
        type_port(port);
        EXPECT_EQ(click_connect(), kFailedLine);
        EXPECT_EQ(app->COMConnectLabel->text(),
                  ".................... Cant connect to port : " + port + " .....................");
        QString brief = QString::fromUtf8(c.brief);
        brief.replace("%1", port);
        EXPECT_TRUE(status().startsWith("not connected: " + brief)) << status().toStdString();
        const QString tip = app->COMConnectLabel->toolTip();
        for (const QString& part : c.tip_holds)
            EXPECT_TRUE(tip.contains(part)) << part.toStdString() << " not in: " << tip.toStdString();
        EXPECT_EQ(app->StatusLine->toolTip(), "not connected: " + brief + "\n" + tip);
    }

    // A Connect that succeeds takes the reason away.
    BoardSim sim({"--ready-delay", "100"});
    ASSERT_FALSE(sim.port.isEmpty());
    type_port(sim.port);
    click_connect();
    ASSERT_TRUE(app->is_connected);
    EXPECT_EQ(app->COMConnectLabel->toolTip(), "");
    app->record_pass();
    EXPECT_TRUE(status().startsWith("holding \xc2\xb7 ")) << status().toStdString();
}

// A port this user may not open: the test, as root, makes a pseudo-terminal
// only root may open and runs UnprivilegedUser below as another user id.
TEST_F(StatusWindow, PortTheUserMayNotOpen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a port another user may not open needs root to make";
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    PtyPeer board({{60000, ""}});
    ASSERT_FALSE(board.port.isEmpty());
    ASSERT_EQ(::chmod(board.port.toLocal8Bit().constData(), 0600), 0);

    // The build and source trees may lie where that user cannot go: it runs
    // a copy of this program, with a copy of the form.
    ReachableCopy copy;
    ASSERT_TRUE(copy.ready());
    const QString program = copy.copy(QCoreApplication::applicationFilePath(), "bin/app_status_window_tests");
    ASSERT_FALSE(program.isEmpty());
    ASSERT_FALSE(copy.copy_source("app/forms/tracking.ui").isEmpty());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRootOnlyPortVariable, board.port);
    env.insert("ZARVO_TEST_SOURCE_DIR", copy.source_dir());
    env.insert("HOME", QDir::tempPath());
    env.remove("XDG_RUNTIME_DIR");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(QDir::tempPath());
    child.start(setpriv,
                {"--reuid=65534", "--regid=65534", "--clear-groups", program, "--gtest_filter=UnprivilegedUser.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(UnprivilegedUser, PermissionDeniedSaysJoinTheGroup)
{
    const QString port = qEnvironmentVariable(kRootOnlyPortVariable);
    if (port.isEmpty())
        GTEST_SKIP() << "run by StatusWindow.PortTheUserMayNotOpen";
    ASSERT_NE(::geteuid(), 0u);
    WorkDir work;
    ASSERT_TRUE(work.ready());
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app = start_app(rig);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->COMlineEdit->selectAll();
    QTest::keyClicks(app->COMlineEdit, port);
    CoutCapture out;
    QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
    EXPECT_EQ(out.text(), kFailedLine);
    EXPECT_EQ(app->COMConnectLabel->text(),
              ".................... Cant connect to port : " + port + " .....................");
    EXPECT_EQ(app->StatusLine->text(), "not connected: " + port + ": permission denied, join dialout")
        << app->StatusLine->text().toStdString();
    const QString tip = app->COMConnectLabel->toolTip();
    EXPECT_TRUE(tip.contains(port + " could not be opened: Permission denied.")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("sudo usermod -aG dialout $USER")) << tip.toStdString();
}

// Return in a field applies as Update does; a successful apply shows a sign
// that goes at the next edit or after a few seconds; a field's whole reason
// shows on the panel's line.
TEST_F(StatusWindow, ReturnAppliesAndTheLineSaysHowItWent)
{
    QLabel* line = settings_line();
    ASSERT_NE(line, nullptr);
    {
        CoutCapture out;
        app->MaxPanlineEdit->selectAll();
        QTest::keyClicks(app->MaxPanlineEdit, "110");
        QTest::keyClick(app->MaxPanlineEdit, Qt::Key_Return);
        EXPECT_EQ(out.text(), "values updated\n");
    }
    EXPECT_EQ(app->max_pan, 110);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Saved");
    QTest::keyClick(app->MaxPanlineEdit, Qt::Key_Backspace);  // the next edit
    QTest::keyClick(app->MaxPanlineEdit, Qt::Key_0);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(line->text(), "");

    QTest::mouseClick(app->UpdateButton, Qt::LeftButton);
    EXPECT_EQ(line->text(), "Saved");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isVisible(); }, 8000));

    const QRect update_place = app->UpdateButton->geometry();
    {
        CoutCapture out;
        app->TiltSensivityEdit->selectAll();
        QTest::keyClicks(app->TiltSensivityEdit, "0,5");
        QTest::keyClick(app->TiltSensivityEdit, Qt::Key_Enter);
        EXPECT_EQ(out.text(), "can't update values\n");
    }
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Tilt sensitivity must be a number, such as 0.5 or -2 (a point, not a comma).");
    EXPECT_LE(line->heightForWidth(line->width()), line->height()) << "the reason is cut";
    EXPECT_EQ(app->UpdateButton->geometry(), update_place);
}

}  // namespace
