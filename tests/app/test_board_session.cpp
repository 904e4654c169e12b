// SPDX-License-Identifier: GPL-3.0-or-later
// The window against the simulated board over a pseudo-terminal: Connect,
// the commands of each pass, the displays, tracking a face and manual aiming.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "app_fixture.h"
#include "board_sim.h"
#include "vision/opr.h"
#include "protocol/protocol.h"

using namespace zarvo_test;

namespace {

class BoardSession : public ::testing::Test {
protected:
    WorkDir work{/*with_cascade=*/true};
    Rig rig;
    CoutCapture out;
    std::unique_ptr<App> app;
    std::unique_ptr<BoardSim> board;

    // zarvo-board-sim, ready 100 ms after the port opens.
    static std::unique_ptr<BoardSim> start_board(const QStringList& extra = {})
    {
        auto started = std::make_unique<BoardSim>(QStringList{"--ready-delay", "100"} + extra);
        EXPECT_TRUE(started->port.startsWith("/dev/")) << started->port.toStdString();
        return started;
    }

    void SetUp() override
    {
        opr::load_face_cascade(work.path("haarcascade_frontalface_default.xml").toStdString());
        board = start_board({"--start", "45,120", "--rate", "3"});
        rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
        app = std::make_unique<App>(rig.environment());
        app->COMlineEdit->clear();
        QTest::keyClicks(app->COMlineEdit, board->port);
    }

    // One pass with a Connect click waiting in its event pump.
    void connect_during_a_pass()
    {
        QMetaObject::invokeMethod(app->ConnectButton, "click", Qt::QueuedConnection);
        app->record_pass();
    }
};

TEST_F(BoardSession, ConnectSendsTheFirstCommandInTheSamePass)
{
    connect_during_a_pass();
    ASSERT_TRUE(app->is_connected) << out.text();
    EXPECT_EQ(app->COMConnectLabel->text(),
              "..................... Connected to port : " + board->port + " ......................");
    EXPECT_EQ(board->commands(), QStringList{"<90,90,0>"});
    // The board moved 3 degrees from 45,120 towards 90,90 and said so.
    EXPECT_EQ(app->current_pan, "48");
    EXPECT_EQ(app->current_tilt, "117");
    EXPECT_EQ(app->Pan_LCD->intValue(), 48);
    EXPECT_EQ(app->Tilt_LCD->intValue(), 117);
    EXPECT_TRUE(out.text().find(zarvo_protocol::kReadyPhrase) != std::string::npos);

    // A second Connect changes nothing, not even the label.
    app->COMlineEdit->setText("/dev/nonexistent");
    app->ConnectButton->click();
    EXPECT_TRUE(app->COMConnectLabel->text().contains(board->port));
    app->record_pass();
    EXPECT_EQ(board->commands(), (QStringList{"<90,90,0>", "<90,90,0>"}));
    EXPECT_EQ(app->Pan_LCD->intValue(), 51);
}

TEST_F(BoardSession, PauseTakesEffectAfterThePassHasSentItsCommand)
{
    connect_during_a_pass();
    ASSERT_TRUE(app->is_connected);
    rig.on_read = [&](int n) {
        if (n == 3)
            QMetaObject::invokeMethod(app->PauseButton, "click", Qt::QueuedConnection);
    };
    app->record();
    EXPECT_EQ(rig.log->reads, 3);
    EXPECT_EQ(board->commands().size(), 3);
    // While paused nothing is sent; the pointer still moves the targets,
    // and the first pass after Resume carries them.
    app->Manual_checkbox->setChecked(true);
    move_pointer(*app, 71, 36);
    QCoreApplication::processEvents();
    EXPECT_EQ(board->commands().size(), 3);
    rig.on_read = [&](int n) {
        if (n == 4)
            QMetaObject::invokeMethod(app->PauseButton, "click", Qt::QueuedConnection);
    };
    app->PauseButton->click();  // Resume
    EXPECT_EQ(board->commands().size(), 4);
    EXPECT_EQ(board->commands().last(), "<80,22,3>");
}

// Clicks made while a handshake holds the window, posted from another thread
// `after_ms` into the handshake started by `connect_click` (which blocks).
void click_during(const std::function<void()>& connect_click, int after_ms, const std::vector<QPushButton*>& buttons)
{
    std::thread clicker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        for (QPushButton* button : buttons)
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    });
    connect_click();
    clicker.join();
}

long long ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Resume and Pause clicked during a handshake started while paused: Resume
// runs the loop inside its handler as always, its first pass delivers the
// Pause, and that pass sends the first command.
TEST_F(BoardSession, ResumeAndPauseClickedDuringAHandshakeRunOnePass)
{
    board = start_board({"--ready-delay", "600"});
    app->COMlineEdit->setText(board->port);
    app->rec = false;  // paused, as after the constructor returned
    app->PauseButton->setText("Resume");
    const auto start = std::chrono::steady_clock::now();
    click_during([&] { app->ConnectButton->click(); }, 100, {app->PauseButton, app->PauseButton});
    ASSERT_GE(ms_since(start), 300) << "the handshake ended before the clicks were made; nothing was tested";
    ASSERT_TRUE(app->is_connected) << out.text();
    EXPECT_EQ(rig.log->reads, 1);
    EXPECT_FALSE(app->rec);
    EXPECT_EQ(app->PauseButton->text(), "Resume");
    EXPECT_TRUE(board->wait_for_command("<90,90,0>", 3000)) << board->log().toStdString();
    EXPECT_EQ(board->commands(), QStringList{"<90,90,0>"});
}

// Connect clicks made during a handshake start no other, a Resume among them
// or not; one made in the resumed loop after its first pass starts the next.
TEST_F(BoardSession, ConnectClicksDuringAHandshakeStartNoOtherWithAResumeAmongThem)
{
    board = start_board({"--never-ready"});
    app->COMlineEdit->setText(board->port);
    ard_connect::Bounds bounds = app->ard->bounds();
    bounds.handshake_timeout_ms = 600;
    app->ard->set_bounds(bounds);
    app->rec = false;
    app->PauseButton->setText("Resume");
    rig.on_read = [&](int n) {
        if (n == 3)
            QMetaObject::invokeMethod(app->ConnectButton, "click", Qt::QueuedConnection);
        if (n == 5)
            QMetaObject::invokeMethod(app->PauseButton, "click", Qt::QueuedConnection);
    };
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    click_during([&] { app->ConnectButton->click(); }, 100,
                 {app->ConnectButton, app->PauseButton, app->ConnectButton, app->ConnectButton});
    ASSERT_GE(ms_since(start), 300) << "the handshake ended before the clicks were made; nothing was tested";
    EXPECT_EQ(rig.log->reads, 5);
    EXPECT_FALSE(app->rec);
    const std::string failed = "Not able to connect on this port\n";
    EXPECT_EQ(out.text(), failed + failed) << "one attempt for the first click, one for the click of pass 3";
    EXPECT_TRUE(board->wait_for_log("closed\nclosed\n"));
    QThread::msleep(300);
    EXPECT_EQ(board->log().count("closed\n"), 2) << "the port was opened more than twice";
}

TEST_F(BoardSession, FailedConnectShowsTheFailureTextAndSendsNothing)
{
    app->COMlineEdit->setText("/dev/zarvo-no-such-port");
    connect_during_a_pass();
    EXPECT_FALSE(app->is_connected);
    EXPECT_EQ(app->COMConnectLabel->text(), ".................... Cant connect to port : /dev/zarvo-no-such-port "
                                            ".....................");
    EXPECT_NE(out.text().find("Not able to connect on this port\n"), std::string::npos);
    EXPECT_TRUE(board->commands().isEmpty());
}

TEST_F(BoardSession, FaceRightOfCentreRaisesPanFrameByFrameWithOverlayShown)
{
    const cv::Mat frame = face_right_of_centre_frame();
    ASSERT_FALSE(frame.empty());
    rig.frames->clear();
    rig.frames->push_back(frame);

    connect_during_a_pass();  // tracking starts with the next pass
    ASSERT_TRUE(app->is_connected);
    EXPECT_EQ(app->target_pan, 90);
    std::vector<double> pans;
    for (int pass = 0; pass < 3; ++pass) {
        app->record_pass();
        pans.push_back(app->target_pan);
    }
    ASSERT_TRUE(app->face_detected);
    EXPECT_FALSE(app->target_locked);
    EXPECT_GT(pans[0], 90);
    EXPECT_GT(pans[1], pans[0]);
    EXPECT_GT(pans[2], pans[1]);
    // Each command carries the truncated pan and mode 2 (face off centre).
    const QStringList sent = board->commands();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_TRUE(sent[3].startsWith(QString("<%1,").arg(static_cast<int>(pans[2])))) << sent[3].toStdString();
    EXPECT_TRUE(sent[3].endsWith(",2>")) << sent[3].toStdString();

    // The red lock circle, drawn in camera pixels around the centre (320, 240)
    // with radius 40, is in the shown picture, stretched 1.5 by 1.125.
    const QImage shown = app->label->pixmap(Qt::ReturnByValue).toImage();
    const QColor on_circle(shown.pixel(static_cast<int>((320 + 40) * 1.5), 270));
    EXPECT_GT(on_circle.red(), 150);
    EXPECT_LT(on_circle.green(), 100);
    const QColor inside(shown.pixel(480, 270));
    EXPECT_EQ(inside, QColor(200, 200, 200));
}

TEST_F(BoardSession, ManualModeFollowsThePointerWithMode3ThenJumpsOnUntick)
{
    connect_during_a_pass();
    ASSERT_TRUE(app->is_connected);
    app->Manual_checkbox->setChecked(true);
    move_pointer(*app, 71, 36);
    app->record_pass();
    EXPECT_EQ(board->commands().last(), "<80,22,3>");

    // A move waiting in the pump goes out with that same pass.
    QCoreApplication::postEvent(app.get(), pointer_move(*app, 909, 469).release());
    app->record_pass();
    EXPECT_EQ(board->commands().last(), "<99,79,3>");

    rig.draws = {0.5, 0.75};  // tilt 22 + 58 * 0.5 = 51, pan 80 + 20 * 0.75 = 95
    app->Manual_checkbox->setChecked(false);
    app->record_pass();
    const QString jumped = board->commands().last();
    EXPECT_TRUE(jumped.startsWith("<95,51,")) << jumped.toStdString();
}

TEST_F(BoardSession, BoardGoingAwayEndsTheConnectionAndConnectWorksAgain)
{
    board = start_board({"--hangup-after", "2"});
    app->COMlineEdit->setText(board->port);
    connect_during_a_pass();
    ASSERT_TRUE(app->is_connected);
    for (int pass = 0; pass < 4 && app->is_connected; ++pass)
        app->record_pass();
    EXPECT_FALSE(app->is_connected);
    EXPECT_TRUE(app->COMConnectLabel->text().contains("lost")) << app->COMConnectLabel->text().toStdString();
    // The loop goes on; a pass without a board sends nothing and does not stop.
    app->record_pass();

    board = start_board();
    app->COMlineEdit->setText(board->port);
    connect_during_a_pass();
    EXPECT_TRUE(app->is_connected);
    EXPECT_EQ(board->commands().size(), 1);
}

}  // namespace
