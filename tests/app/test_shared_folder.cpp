// SPDX-License-Identifier: GPL-3.0-or-later
// Two programs in one working folder: neither ever writes over a change the
// other made to init.pkl or tracking.conf unless the user, told, presses
// Update again; the folder's lock keeps a second program from saving while
// the first runs, and a folder that takes no lock is said to be unguarded.
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include "app/profile_file.h"
#include "app_fixture.h"
#include "disk_fixtures.h"
#include "running_program.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

using namespace zarvo_test;

namespace {

// The value at `index` of the record in init.pkl, as the panel shows it.
std::string saved_item(const QString& path, std::size_t index)
{
    const auto items = settings::decode_list(file_bytes_at(path).toStdString());
    return items && items->size() > index ? (*items)[index].text : std::string("(none)");
}

// Two windows of one process in one folder share its hold on the folder:
// what keeps them from undoing each other's saves is that each checks the
// file is still what it last read or wrote.
TEST(SharedFolder, NeitherWindowWritesOverTheOthersSaveUnasked)
{
    WorkDir work;
    Rig rig_a, rig_b;
    std::unique_ptr<App> a = start_app(rig_a);
    std::unique_ptr<App> b = start_app(rig_b);  // read what a wrote at its start
    const QString init = work.path("init.pkl"), profile = work.path("tracking.conf");

    // a saves tilt Min 10 and Smooth at 50 degrees.
    a->MinTiltlineEdit->setText("10");
    a->TrackingProfileCombo->setCurrentText("Smooth");
    a->FieldOfViewEdit->setText("50");
    EXPECT_EQ(apply_panel(*a), "values updated\n");
    const QByteArray saved_by_a = file_bytes_at(init);
    ASSERT_EQ(saved_item(init, 1), "10");

    // b's Update takes effect and writes neither file over a's.
    b->MinPanlineEdit->setText("61");
    CerrCapture err;
    EXPECT_EQ(apply_panel(*b), "can't update values\n");
    EXPECT_EQ(b->min_pan, 61);
    EXPECT_EQ(file_bytes_at(init), saved_by_a);
    EXPECT_EQ(panel::decode_profile(file_bytes_at(profile).toStdString()), (panel::ProfileRecord{"Smooth", 50}));
    ASSERT_TRUE(status_shown(*b));
    const QString line = status_label(*b)->text(), tip = status_label(*b)->toolTip();
    EXPECT_TRUE(line.startsWith("Not saved: init.pkl")) << line.toStdString();
    EXPECT_TRUE(tip.contains("init.pkl was not written: another program (or an editor) changed it"))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("tracking.conf was not written either")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Press Update again to replace it")) << tip.toStdString();
    EXPECT_NE(err.text().find("init.pkl was not written: another program"), std::string::npos) << err.text();

    // Told, the user presses Update again: b's settings go into both.
    EXPECT_EQ(apply_panel(*b), "values updated\n");
    EXPECT_FALSE(status_shown(*b));
    EXPECT_EQ(saved_item(init, 1), "22");
    EXPECT_EQ(saved_item(init, 5), "61");
    EXPECT_EQ(panel::decode_profile(file_bytes_at(profile).toStdString()), panel::ProfileRecord{});

    // Now a's next save would undo b's: refused in turn, whichever file
    // changed. Here tracking.conf alone: init.pkl is written, and the
    // console says so.
    write_file_at(init, saved_by_a.toStdString());  // a's own bytes are no change to a
    a->TrackingProfileCombo->setCurrentText("Classic");
    a->FieldOfViewEdit->setText("60");
    a->MaxPanlineEdit->setText("110");
    EXPECT_EQ(apply_panel(*a), "values updated\n");
    EXPECT_EQ(saved_item(init, 6), "110");
    EXPECT_EQ(panel::decode_profile(file_bytes_at(profile).toStdString()), panel::ProfileRecord{});
    EXPECT_TRUE(status_label(*a)->toolTip().contains("init.pkl was saved. The settings took effect, but "
                                                     "tracking.conf was not written: another program"))
        << status_label(*a)->toolTip().toStdString();
}

// As found: programs A and B in one folder; A applies and saves tilt Min 10,
// B says "folder in use"; A quits, and B's next Update, as its own advice
// leads the user to press, wrote B's older values over A's. Now it says that
// another program changed the file, and only a second Update replaces it.
TEST(SharedFolder, AfterTheFirstProgramQuitsTheSecondDoesNotUndoItsSave)
{
    WorkDir work;
    const QString init = work.path("init.pkl");
    RunningProgram first;
    ASSERT_TRUE(first.start(ZARVO_TRACKER_BIN, {}, work.path()));
    ASSERT_TRUE(first.wait_for_output("values updated\n", 60000)) << first.output().toStdString();

    Rig rig;
    std::string console;
    CerrCapture err;
    std::unique_ptr<App> second = start_app(rig, &console);
    EXPECT_EQ(console, "ard created\n['/dev/ttyACM0', 22, 80, 1.0, False, 80, 100, 1.0, False, 0, True]\n"
                       "can't update values\n");
    EXPECT_TRUE(status_label(*second)->text().startsWith("Applied, not saved: folder in use"));

    // The first program's Update of tilt Min 10 (its bytes, as it writes them).
    settings::SettingsRecord by_first;
    by_first.port = "/dev/ttyACM0";
    by_first.min_tilt = 10;
    const std::string saved_by_first = settings::encode_record(by_first);
    write_file_at(init, saved_by_first);
    first.process().terminate();
    ASSERT_TRUE(first.process().waitForFinished(30000));

    second->MinPanlineEdit->setText("61");
    EXPECT_EQ(apply_panel(*second), "can't update values\n");
    EXPECT_TRUE(file_bytes_at(init) == QByteArray::fromStdString(saved_by_first));
    EXPECT_TRUE(status_label(*second)->text().startsWith("Not saved: init.pkl"))
        << status_label(*second)->text().toStdString();
    EXPECT_EQ(apply_panel(*second), "values updated\n");
    EXPECT_EQ(saved_item(init, 1), "22");
    EXPECT_EQ(saved_item(init, 5), "61");
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
}

// Where the folder takes no lock (NFS, for one; here flock fails in the
// program itself), nothing keeps a second program from saving there: said
// once, on standard error and in the panel's line, while a change another
// program made is still never overwritten unasked.
const char kWithoutLocksVariable[] = "ZARVO_TEST_WITHOUT_LOCKS";
const char kNotGuarded[] = "takes no lock (No locks available)";

TEST(FolderWithoutLocks, TheProgramSaysOnceThatNothingGuardsItsFolder)
{
    // The real program, which applies once at its start.
    WorkDir work;
    RunningProgram run;
    run.environment().insert("LD_PRELOAD", ZARVO_NO_FOLDER_LOCKS_LIB);
    ASSERT_TRUE(run.start(ZARVO_TRACKER_BIN, {}, work.path()));
    ASSERT_TRUE(run.wait_for_output("values updated\n", 60000)) << run.output().toStdString();
    EXPECT_TRUE(run.output().endsWith("ard created\nvalues updated\n")) << run.output().toStdString();
    QString err;
    QDeadlineTimer deadline(30000);
    while (!(err += QString::fromUtf8(run.process().readAllStandardError())).contains(kNotGuarded) &&
           !deadline.hasExpired())
        run.process().waitForReadyRead(100);
    EXPECT_EQ(err.count(kNotGuarded), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(work.path())) << err.toStdString();
    EXPECT_TRUE(QFile::exists(work.path("init.pkl")));

    // The windows, in this test program run afresh the same way.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", ZARVO_NO_FOLDER_LOCKS_LIB);
    env.insert(kWithoutLocksVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WithoutLocks.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(WithoutLocks, TheFirstApplySaysSoAndChangesAreStillGuarded)
{
    if (qEnvironmentVariableIsEmpty(kWithoutLocksVariable))
        GTEST_SKIP() << "run by FolderWithoutLocks.TheProgramSaysOnceThatNothingGuardsItsFolder";
    WorkDir work;
    Rig rig_a, rig_b;
    CerrCapture err;
    std::unique_ptr<App> a = start_app(rig_a);
    ASSERT_TRUE(status_shown(*a));
    EXPECT_TRUE(status_label(*a)->toolTip().contains(kNotGuarded)) << status_label(*a)->toolTip().toStdString();
    EXPECT_EQ(QString::fromStdString(err.text()).count(kNotGuarded), 1) << err.text();
    // Said once: the next apply has nothing to say.
    EXPECT_EQ(apply_panel(*a), "values updated\n");
    EXPECT_FALSE(status_shown(*a));
    EXPECT_EQ(QString::fromStdString(err.text()).count(kNotGuarded), 1) << err.text();

    std::unique_ptr<App> b = start_app(rig_b);
    a->MinTiltlineEdit->setText("10");
    EXPECT_EQ(apply_panel(*a), "values updated\n");
    EXPECT_EQ(apply_panel(*b), "can't update values\n");
    EXPECT_EQ(saved_item(work.path("init.pkl"), 1), "10");
}

}  // namespace
