// SPDX-License-Identifier: GPL-3.0-or-later
// A form that cannot be used stops start-up with one clear line; the real
// program then exits non-zero.
#include <QTest>
#include <QTextStream>

#include "app_fixture.h"
#include "running_program.h"

using namespace zarvo_test;

namespace {

// Rewrites the working directory's form with `from` replaced by `to`.
void edit_form(const WorkDir& work, const QString& from, const QString& to)
{
    QFile file(work.path("tracking.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    ASSERT_TRUE(text.contains(from)) << from.toStdString();
    text.replace(from, to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

struct BrokenForm {
    const char* what;
    const char* from;  // nullptr: remove the file
    const char* to;
    const char* message;
};

const BrokenForm kBrokenForms[] = {
    {"missing file", nullptr, nullptr, "cannot read the window form"},
    {"not a form", "<ui version=\"4.0\">", "<nothing>", "cannot load the window form"},
    {"object missing", "name=\"Pan_LCD\"", "name=\"PanDisplay\"", "has no QLCDNumber named Pan_LCD"},
    {"object of another kind", "class=\"QCheckBox\" name=\"LED_checkbox\"",
     "class=\"QPushButton\" name=\"LED_checkbox\"", "has no QCheckBox named LED_checkbox"},
    {"last object missing", "name=\"CameraIDEdit\"", "name=\"CameraEdit\"", "has no QLineEdit named CameraIDEdit"},
};

TEST(StartUpFailure, BrokenFormThrowsNamingTheProblem)
{
    for (const BrokenForm& broken : kBrokenForms) {
        SCOPED_TRACE(broken.what);
        WorkDir work;
        if (broken.from)
            edit_form(work, broken.from, broken.to);
        else
            QFile::remove(work.path("tracking.ui"));
        Rig rig;
        CoutCapture quiet;
        try {
            App app(rig.environment());
            ADD_FAILURE() << "start-up succeeded";
        } catch (const StartupError& error) {
            EXPECT_NE(std::string(error.what()).find(broken.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("tracking.ui"), std::string::npos);
        }
    }
}

// The real program, started in a prepared working directory, headless.
class Program : public ::testing::Test {
protected:
    WorkDir work{/*with_cascade=*/true};
    RunningProgram run;
    QProcess& process = run.process();

    void start() { ASSERT_TRUE(run.start(ZARVO_TRACKER_BIN, {}, work.path())); }
    // Standard output once it holds `text`, or when the wait (30 s) runs out.
    QString wait_for_output(const QString& text)
    {
        run.wait_for_output(text, 30000);
        return run.output();
    }
};

TEST_F(Program, MissingObjectExitsNonZeroWithOneLine)
{
    edit_form(work, "name=\"Manual_checkbox\"", "name=\"Manual\"");
    start();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains("has no QCheckBox named Manual_checkbox")) << err.toStdString();
}

TEST_F(Program, StartsWithoutCameraAndKeepsRunning)
{
    start();
    const QString out = wait_for_output("values updated\n");
    EXPECT_TRUE(out.startsWith("ard created\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("values updated\n"));
    // No camera here: the loop goes on showing "check camera ID".
    EXPECT_FALSE(process.waitForFinished(1500));
    EXPECT_TRUE(QFile::exists(work.path("init.pkl")));
}

// Without a camera, the video libraries warn on standard error at every
// open (OpenCV's "can't open camera by index", GStreamer's pipeline): that
// stays off the console, which shows the program's own lines as ever,
// unless OPENCV_LOG_LEVEL asks for the libraries' too.
TEST_F(Program, LibraryWarningsStayOffTheConsoleUnlessAskedFor)
{
    if (QFile::exists("/dev/video0"))
        GTEST_SKIP() << "a camera is there: nothing to warn about";
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "OPENCV_LOG_LEVEL=WARNING" : "not asked");
        QFile::remove(work.path("init.pkl"));  // a first start each time
        RunningProgram program;
        program.environment().remove("OPENCV_LOG_LEVEL");
        if (asked)
            program.environment().insert("OPENCV_LOG_LEVEL", "WARNING");
        ASSERT_TRUE(program.start(ZARVO_TRACKER_BIN, {}, work.path()));
        ASSERT_TRUE(program.wait_for_output("values updated\n", 30000)) << program.output().toStdString();
        QTest::qWait(500);
        EXPECT_EQ(program.output(), "ard created\nvalues updated\n");
        const QString err = QString::fromUtf8(program.process().readAllStandardError());
        if (asked) {
            EXPECT_TRUE(err.contains("WARN")) << err.toStdString();
        } else {
            EXPECT_FALSE(err.contains("WARN") || err.contains("VIDEOIO") || err.contains("GStreamer"))
                << err.toStdString();
        }
    }
}

TEST_F(Program, MissingCascadeIsReportedAndTheProgramRuns)
{
    QFile::remove(work.path("haarcascade_frontalface_default.xml"));
    start();
    const QString out = wait_for_output("values updated\n");
    EXPECT_TRUE(out.contains("haarcascade_frontalface_default.xml")) << out.toStdString();
    EXPECT_TRUE(out.contains("ard created\nvalues updated\n"));
    EXPECT_FALSE(process.waitForFinished(1500));
}

}  // namespace
