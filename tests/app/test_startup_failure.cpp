// SPDX-License-Identifier: GPL-3.0-or-later
// A form that cannot be used stops start-up with one clear line; the real
// program then exits non-zero. A form with the tracker's twenty objects and
// nothing else starts, every other widget's feature left out.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextStream>

#include "app_fixture.h"
#include "app/profile_file.h"
#include "disk_fixtures.h"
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

// The form of twenty objects in place of the program's own.
void use_twenty_widget_form(const WorkDir& work)
{
    ASSERT_TRUE(QFile::remove(work.path("tracking.ui")));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(ZARVO_TEST_DATA_DIR) + "/forms/tracking_twenty_widgets.ui",
                            work.path("tracking.ui")));
}

TEST_F(Program, StartsOnAFormOfTheTwentyObjectsAlone)
{
    use_twenty_widget_form(work);
    start();
    const QString out = wait_for_output("values updated\n");
    EXPECT_TRUE(out.endsWith("ard created\nvalues updated\n")) << out.toStdString();
    EXPECT_FALSE(process.waitForFinished(1500));
    // Nothing to say of its own (the toolkit may have its warnings).
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_FALSE(err.contains("zarvo-tracker:")) << err.toStdString();
    EXPECT_TRUE(QFile::exists(work.path("init.pkl")));
}

// Every widget beyond the twenty is optional: without the profile's, the
// program runs Classic and leaves the profile file be; without Calibrate
// there is no calibration; without the status line and the panel's line
// their signs are left out (the window then shows no failure, as the
// console's lines alone tell of one).
TEST(TwentyWidgetForm, RunsClassicWithEveryOtherFeatureLeftOut)
{
    WorkDir work;
    use_twenty_widget_form(work);
    const std::string smooth = "profile=Smooth\nfield_of_view=72.5\n";
    write_file_at(work.path("tracking.conf"), smooth);
    Rig rig;
    rig.frames->push_back(solid_frame(640, 480, cv::Scalar(40, 80, 120)));
    std::string console;
    std::unique_ptr<App> app = start_app(rig, &console);
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    EXPECT_EQ(app->TrackingProfileCombo, nullptr);
    EXPECT_EQ(app->FieldOfViewEdit, nullptr);
    EXPECT_EQ(app->StatusLine, nullptr);
    EXPECT_EQ(app->find_widget<QPushButton>("CalibrateButton"), nullptr);
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_FALSE(app->smooth_phase());
    EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(), smooth);

    // A pass, and applies that fail and succeed, with nothing of the form's
    // missing widgets made up in their place.
    app->record_pass();
    EXPECT_EQ(app->label->pixmap(Qt::ReturnByValue).width(), 960);
    const int widgets = app->ui->findChildren<QWidget*>().size();
    app->TiltSensivityEdit->setText("0,5");
    EXPECT_EQ(apply_panel(*app), "can't update values\n");
    EXPECT_TRUE(app->TiltSensivityEdit->toolTip().contains("a point, not a comma"));
    EXPECT_EQ(app->findChild<QLabel*>("SettingsStatus"), nullptr);
    app->TiltSensivityEdit->setText("0.5");
    app->MinPanlineEdit->setText("70");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(app->min_pan, 70);
    EXPECT_TRUE(app->TiltSensivityEdit->toolTip().isEmpty());
    EXPECT_EQ(app->ui->findChildren<QWidget*>().size(), widgets);
    EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(), smooth);
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.conf", "tracking.ui"}));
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
