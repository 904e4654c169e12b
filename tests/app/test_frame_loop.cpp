// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the frame loop, the display, Pause/Resume and Quit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/resource.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStringListModel>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

#include "app_fixture.h"

using namespace zarvo_test;

namespace {

void post_click(QPushButton* button) { QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection); }

TEST(StartUp, ConsoleSequenceWithoutSettingsFile)
{
    WorkDir work;
    Rig rig;
    CoutCapture out;
    App app(rig.environment());
    EXPECT_EQ(out.text(), "ard created\nvalues updated\n");
    EXPECT_TRUE(QFile::exists(work.path("init.pkl")));
    EXPECT_EQ(app.windowTitle(), "Zarvo Tracker");
}

TEST(StartUp, ConsoleSequenceWithSettingsFilePrintsTheRecord)
{
    WorkDir work;
    {
        Rig rig;
        CoutCapture quiet;
        App first(rig.environment());  // writes init.pkl from the form
    }
    Rig rig;
    CoutCapture out;
    App app(rig.environment());
    EXPECT_EQ(out.text(), "ard created\n"
                          "['/dev/ttyACM0', 22, 80, 1.0, False, 80, 100, 1.0, False, 0, True]\n"
                          "values updated\n");
}

TEST(StartUp, OpensCameraZeroWithSizeRequestThenReopensWithout)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    // Start-up opens camera 0 and asks for 960 by 540; the apply releases it
    // and opens the panel's camera without a size request.
    ASSERT_EQ(rig.log->opened, (std::vector<int>{0, 0}));
    const std::vector<std::pair<int, double>> size_request{{cv::CAP_PROP_FRAME_WIDTH, 960},
                                                           {cv::CAP_PROP_FRAME_HEIGHT, 540}};
    EXPECT_EQ(rig.log->sets, size_request);
    EXPECT_EQ(rig.log->releases, 1);
}

TEST(StartUp, FieldsAfterStartUp)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    EXPECT_FALSE(app.manual_mode);
    EXPECT_TRUE(app.LED_ON);
    EXPECT_TRUE(app.rec);
    EXPECT_EQ(app.target_pan, 90);
    EXPECT_EQ(app.target_tilt, 90);
    EXPECT_EQ(app.roam_pause_count, 40);
    EXPECT_EQ(app.empty_frame_number, 50);
    EXPECT_FALSE(app.is_connected);
    // The window takes the form's own size, the root widget's geometry.
    const QString form = QString::fromUtf8(file_bytes_at(work.path("tracking.ui")));
    const QRegularExpression root(R"(<widget class="QWidget" name="Tracking">\s*<property name="geometry">)"
                                  R"(<rect><x>0</x><y>0</y><width>(\d+)</width><height>(\d+)</height>)");
    const QRegularExpressionMatch size = root.match(form);
    ASSERT_TRUE(size.hasMatch());
    EXPECT_EQ(app.size(), QSize(size.captured(1).toInt(), size.captured(2).toInt()));
    EXPECT_TRUE(app.hasMouseTracking());
}

class Display : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;

    void SetUp() override { app = std::make_unique<App>(rig.environment()); }
};

TEST_F(Display, FrameIsStretchedTo960By540WithRedAndBlueSwapped)
{
    // 640 by 480: the left half pure blue, the right half pure red (BGR).
    cv::Mat frame = solid_frame(640, 480, cv::Scalar(255, 0, 0));
    frame.colRange(320, 640).setTo(cv::Scalar(0, 0, 255));
    rig.frames->push_back(frame);

    app->record_pass();

    const QPixmap pixmap = app->label->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(960, 540));
    const QImage shown = pixmap.toImage();
    // Stretched 1.5 times: camera column 320 lands on shown column 480.
    EXPECT_EQ(QColor(shown.pixel(100, 270)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shown.pixel(470, 10)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shown.pixel(490, 10)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shown.pixel(959, 539)), QColor(255, 0, 0));
    EXPECT_TRUE(app->isVisible());
}

TEST_F(Display, NoPictureShowsCheckCameraId)
{
    struct Case {
        const char* what;
        cv::Mat frame;
    };
    const Case cases[] = {
        {"failed read", cv::Mat()},
        {"one-channel frame", cv::Mat(480, 640, CV_8UC1, cv::Scalar(7))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.frames->clear();
        rig.frames->push_back(solid_frame(640, 480, cv::Scalar(1, 2, 3)));
        app->record_pass();
        ASSERT_FALSE(app->label->pixmap(Qt::ReturnByValue).isNull());
        rig.frames->clear();
        rig.frames->push_back(c.frame);
        app->record_pass();
        EXPECT_EQ(app->label->text(), "check camera ID");
        EXPECT_TRUE(app->label->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(app->isVisible());
    }
}

TEST_F(Display, UnconnectedPassShowsTheRawFrame)
{
    // Not connected: no face finding, so no overlay and the frame is as read.
    rig.frames->push_back(solid_frame(960, 540, cv::Scalar(10, 20, 30)));
    app->record_pass();
    const QImage shown = app->label->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(QColor(shown.pixel(480, 270)), QColor(30, 20, 10));
    EXPECT_EQ(app->empty_frame_number, 50);
}

// The processor time this process has used, user and system, in seconds.
double cpu_seconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With no frame to read nothing paces the loop: it used to spin at a core's
// worth (a third of one with a real, absent camera). Each pass without a
// frame now waits out the rest of a frame's time, delivering the window's
// events meanwhile, and a pass with a frame does not wait at all.
TEST(FrameLoop, WithoutACameraItWaitsBetweenPassesAndStillAnswers)
{
    using Clock = std::chrono::steady_clock;
    WorkDir work;
    Rig rig;  // no frames: every read fails
    CoutCapture quiet;
    App app(rig.environment());
    Clock::time_point clicked{}, handled{};
    QObject::connect(app.PauseButton, &QPushButton::clicked, [&] { handled = Clock::now(); });
    // A click from outside the loop, as the window system delivers one.
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        clicked = Clock::now();
        QMetaObject::invokeMethod(app.PauseButton, "click", Qt::QueuedConnection);
    });
    const double cpu_before = cpu_seconds();
    const Clock::time_point began = Clock::now();
    app.record();  // until that Pause
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = cpu_seconds() - cpu_before;
    user.join();

    EXPECT_FALSE(app.rec);
    EXPECT_EQ(app.label->text(), "check camera ID");
    EXPECT_GT(rig.log->reads, 10);
    // About 1 % here, against 100 % for a loop that spins; a fifth leaves
    // room for a loaded machine.
    EXPECT_LT(cpu, 0.2 * wall) << cpu << " s of processor time in " << wall << " s, " << rig.log->reads << " passes";
    // The click was handled where it fell, not after a long wait.
    EXPECT_LT(std::chrono::duration<double>(handled - clicked).count(), 0.5);

    // With frames, passes follow each other at once: 20 of them in far less
    // than 20 frame times.
    rig.frames->push_back(solid_frame(64, 48, cv::Scalar(1, 2, 3)));
    const Clock::time_point framed = Clock::now();
    for (int pass = 0; pass < 20; ++pass)
        app.record_pass();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - framed).count(), 20 * 0.030 / 2);
}

// Each click's handler returning, in order: the caption it left and the read
// during which it returned. A Resume handler returns only when its nested
// loop ends.
struct HandlerTrace {
    std::vector<std::pair<QString, int>> returns;
};

TEST(PauseResume, PauseStopsTheLoopAfterTheRunningPass)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    rig.frames->push_back(solid_frame(64, 48, cv::Scalar(0, 0, 0)));
    rig.on_read = [&](int n) {
        if (n == 3)
            post_click(app.PauseButton);
    };
    app.record();
    EXPECT_EQ(rig.log->reads, 3);
    EXPECT_FALSE(app.rec);
    EXPECT_EQ(app.PauseButton->text(), "Resume");
}

TEST(PauseResume, ResumeRunsTheLoopNestedInsideItsHandler)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    HandlerTrace trace;
    QObject::connect(app.PauseButton, &QPushButton::clicked,
                     [&] { trace.returns.emplace_back(app.PauseButton->text(), rig.log->reads); });
    rig.on_read = [&](int n) {
        if (n == 2) {  // Pause and Resume pending in one pump
            post_click(app.PauseButton);
            post_click(app.PauseButton);
        }
        if (n == 5)
            post_click(app.PauseButton);
    };
    app.record();
    // Pause returns at once; the Resume handler runs passes 3 to 5 inside
    // itself and returns after the Pause of pass 5; the outer pass 2 then
    // finishes and its loop stops too.
    const std::vector<std::pair<QString, int>> expected{{"Resume", 2}, {"Resume", 5}, {"Resume", 5}};
    EXPECT_EQ(trace.returns, expected);
    EXPECT_EQ(rig.log->reads, 5);
    EXPECT_FALSE(app.rec);
}

TEST(PauseResume, ResumeFromTheToolkitLoop)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    rig.on_read = [&](int n) {
        if (n == 4)
            post_click(app.PauseButton);
    };
    app.rec = false;  // paused, as after the constructor returned
    app.PauseButton->setText("Resume");
    app.PauseButton->click();  // Resume: loops inside this call until the Pause
    EXPECT_EQ(rig.log->reads, 4);
    EXPECT_EQ(app.PauseButton->text(), "Resume");
    EXPECT_FALSE(app.rec);
}

TEST(PauseResume, ResumeClickedDuringAHandshakeRunsTheLoopInsideItsHandler)
{
    WorkDir work;
    Rig rig;
    CoutCapture out;
    App app(rig.environment());
    app.rec = false;  // paused, as after the constructor returned
    app.PauseButton->setText("Resume");
    app.COMlineEdit->setText("/dev/zarvo-no-such-port");
    // Waiting while the handshake holds the window: a Resume click. In the
    // loop it starts, a fresh Connect click and then Pause. (The first pass's
    // pump delivers the rest of the input queued during the handshake, so
    // the fresh click comes after it.)
    post_click(app.PauseButton);
    rig.on_read = [&](int n) {
        if (n == 2)
            post_click(app.ConnectButton);
        if (n == 3)
            post_click(app.PauseButton);
    };
    out.clear();
    app.ConnectButton->click();
    EXPECT_EQ(rig.log->reads, 3);
    EXPECT_FALSE(app.rec);
    EXPECT_EQ(app.PauseButton->text(), "Resume");
    // The Connect click of the resumed loop was not taken for one made
    // during the first handshake.
    EXPECT_EQ(out.text(), "Not able to connect on this port\nNot able to connect on this port\n");
}

// Quit and the close button end the process with status 0 after "Quit",
// from inside the frame loop that start-up entered.
void run_until(const char* stdout_path, bool close_window)
{
    std::freopen(stdout_path, "w", stdout);
    WorkDir work;
    Rig rig;
    rig.frames->push_back(solid_frame(64, 48, cv::Scalar(0, 0, 0)));
    rig.on_read = [&](int n) {
        if (n != 3)
            return;
        // Still inside the constructor: find the window among the top levels.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (App* window = qobject_cast<App*>(widget)) {
                if (close_window)
                    QCoreApplication::postEvent(window, new QCloseEvent);
                else
                    post_click(window->QuitButton);
            }
        }
    };
    App app(rig.environment(/*enter_frame_loop=*/true));
    std::fprintf(stderr, "the constructor returned\n");
    std::exit(3);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Quit button, and the window's close button.
class QuitDeathTest : public ::testing::TestWithParam<bool> {};

TEST_P(QuitDeathTest, PrintsQuitAndExitsZero)
{
    const bool close_window = GetParam();
    const std::string path = ::testing::TempDir() + (close_window ? "zarvo_close_stdout.txt" : "zarvo_quit_stdout.txt");
    EXPECT_EXIT(run_until(path.c_str(), close_window), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), "ard created\nvalues updated\nQuit\n");
}

INSTANTIATE_TEST_SUITE_P(Buttons, QuitDeathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CloseButton" : "QuitButton";
                         });

}  // namespace

namespace {

TEST(PortField, CompleterOffersThePortsPresentWhenTheFieldGetsFocus)
{
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    App app(rig.environment());
    QCompleter* completer = app.COMlineEdit->completer();
    ASSERT_NE(completer, nullptr);
    auto* model = qobject_cast<QStringListModel*>(completer->model());
    ASSERT_NE(model, nullptr);
    model->setStringList({"stale"});
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(app.COMlineEdit, &focus);
    EXPECT_EQ(model->stringList(), available_port_names());
    // What is typed is left as typed.
    EXPECT_EQ(app.COMlineEdit->text(), "/dev/ttyACM0");
}

}  // namespace
