// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, on real files: its text, what
// the panel shows from it at start, when an apply writes it, and what a
// missing, undecodable, unwritable or irregular file does. init.pkl keeps
// its bytes whatever the profile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>

#include "app/profile_file.h"
#include "app_fixture.h"
#include "disk_fixtures.h"
#include "settings/settings_file.h"

using namespace zarvo_test;

namespace {

const std::string kSmooth72 = "profile=Smooth\nfield_of_view=72.5\n";

// --- The text ---------------------------------------------------------------

TEST(ProfileText, RoundTripsAndRefusesWhatItDoesNotHold)
{
    const panel::ProfileRecord smooth{"Smooth", 72.5};
    EXPECT_EQ(panel::encode_profile(smooth), kSmooth72);
    EXPECT_EQ(panel::decode_profile(panel::encode_profile(smooth)), smooth);
    EXPECT_EQ(panel::decode_profile(panel::encode_profile(panel::ProfileRecord{})), panel::ProfileRecord{});
    // A line of a name it does not know is passed over.
    EXPECT_EQ(panel::decode_profile("calibrated=1\n" + kSmooth72), smooth);
    struct Bad {
        const char* what;
        const char* text;
    };
    for (const Bad& bad : {
             Bad{"empty", ""},
             Bad{"profile only", "profile=Smooth\n"},
             Bad{"unknown profile", "profile=Fast\nfield_of_view=60\n"},
             Bad{"profile in other case", "profile=smooth\nfield_of_view=60\n"},
             Bad{"twice", "profile=Smooth\nprofile=Classic\nfield_of_view=60\n"},
             Bad{"no number", "profile=Smooth\nfield_of_view=wide\n"},
             Bad{"zero degrees", "profile=Smooth\nfield_of_view=0\n"},
             Bad{"a half turn", "profile=Smooth\nfield_of_view=180\n"},
             Bad{"cut short", "profile=Smooth\nfield_of_view=60"},
             Bad{"no equals sign", "profile Smooth\nfield_of_view=60\n"},
         }) {
        EXPECT_FALSE(panel::decode_profile(bad.text)) << bad.what;
    }
}

// The camera's delay and the servos' lag: lines only when they are not the
// defaults, so that a file of an older version reads as having the defaults.
TEST(ProfileText, DelayAndLagAreKeptWhenSetAndOlderFilesHaveTheDefaults)
{
    const panel::ProfileRecord set{"Smooth", 72.5, 90, 33.5};
    const std::string text = kSmooth72 + "camera_delay=90.0\nservo_lag=33.5\n";
    EXPECT_EQ(panel::encode_profile(set), text);
    EXPECT_EQ(panel::decode_profile(text), set);
    const auto older = panel::decode_profile(kSmooth72);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->camera_delay, panel::ProfileRecord{}.camera_delay);
    EXPECT_EQ(older->servo_lag, panel::ProfileRecord{}.servo_lag);
    // One of the two set, the other not; either at the ends of its range.
    EXPECT_EQ(panel::decode_profile("servo_lag=0\n" + kSmooth72), (panel::ProfileRecord{"Smooth", 72.5, 70, 0}));
    EXPECT_EQ(panel::decode_profile(kSmooth72 + "camera_delay=1000\n"),
              (panel::ProfileRecord{"Smooth", 72.5, 1000, 60}));
    struct Bad {
        const char* what;
        const char* lines;
    };
    for (const Bad& bad : {
             Bad{"negative delay", "camera_delay=-1\n"},
             Bad{"delay over a second", "camera_delay=1000.5\n"},
             Bad{"lag no number", "servo_lag=slow\n"},
             Bad{"lag empty", "servo_lag=\n"},
             Bad{"delay twice", "camera_delay=50\ncamera_delay=60\n"},
             Bad{"lag with a comma", "servo_lag=60,5\n"},
         }) {
        EXPECT_FALSE(panel::decode_profile(kSmooth72 + bad.lines)) << bad.what;
    }
}

// --- The window and the file ------------------------------------------------

class ProfileFile : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    std::unique_ptr<App> start(std::string* console = nullptr) { return start_app(rig, console); }
    QString at(const char* name) const { return work.path(name); }
    void choose(App& app, const char* profile, const char* fov)
    {
        app.TrackingProfileCombo->setCurrentText(profile);
        app.FieldOfViewEdit->setText(fov);
    }
};

TEST_F(ProfileFile, MissingFileMeansClassicAt60AndNoFileIsWrittenForTheDefaults)
{
    auto app = start();
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_EQ(app->field_of_view(), 60);
    EXPECT_FALSE(app->smooth_phase());
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
}

TEST_F(ProfileFile, ChosenProfileIsSavedBesideInitPklAndComesBackAtTheNextStart)
{
    std::string init_bytes;
    {
        auto app = start();
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        init_bytes = file_bytes_at(at("init.pkl")).toStdString();
        choose(*app, "Smooth", "72.5");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
        EXPECT_EQ(app->smooth_phase(), aim::SmoothPhase::Holding);
        EXPECT_EQ(file_bytes_at(at("tracking.conf")).toStdString(), kSmooth72);
        // init.pkl holds what it held: the profile is not one of its values.
        EXPECT_EQ(file_bytes_at(at("init.pkl")).toStdString(), init_bytes);
    }
    auto app = start();
    EXPECT_EQ(app->TrackingProfileCombo->currentText(), "Smooth");
    EXPECT_EQ(app->FieldOfViewEdit->text(), "72.5");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_EQ(app->field_of_view(), 72.5);
    // Back to the defaults: the file that is there is kept up to date.
    choose(*app, "Classic", "60");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(panel::decode_profile(file_bytes_at(at("tracking.conf")).toStdString()), panel::ProfileRecord{});
}

TEST_F(ProfileFile, FieldOfViewThatIsNoAngleIsMarkedAndChangesNothing)
{
    auto app = start();
    for (const char* typed : {"wide", "60,5", "0", "180", "-30", ""}) {
        SCOPED_TRACE(typed);
        choose(*app, "Smooth", typed);
        EXPECT_EQ(apply_panel(*app), "can't update values\n");
        EXPECT_TRUE(status_shown(*app));
        // The line shows the short status ("Field of view: not a number")
        // or, where the font leaves it room, the whole reason ("Field of
        // view must be ..."): the field is named first either way.
        EXPECT_TRUE(panel_status_text(*app).startsWith("Field of view")) << panel_status_text(*app).toStdString();
        EXPECT_TRUE(app->FieldOfViewEdit->styleSheet().contains("#d01c1c"));
        EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
        EXPECT_EQ(app->FieldOfViewEdit->text(), typed);  // nothing typed is lost
    }
    EXPECT_FALSE(QFile::exists(at("tracking.conf")));
    choose(*app, "Smooth", "90");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_FALSE(status_shown(*app));
    EXPECT_EQ(app->field_of_view(), 90);
}

TEST_F(ProfileFile, CameraDelayAndServoLagAreAppliedSavedAndComeBack)
{
    {
        auto app = start();
        // The form's typical USB camera and hobby servo, in seconds.
        EXPECT_EQ(app->camera_chain(), (aim::CameraChain{0.07, 0.06}));
        app->find_widget<QLineEdit>("CameraDelayEdit")->setText("90");
        app->find_widget<QLineEdit>("ServoLagEdit")->setText(" 0 ");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_EQ(app->camera_chain(), (aim::CameraChain{0.09, 0}));
        EXPECT_EQ(file_bytes_at(at("tracking.conf")).toStdString(),
                  "profile=Classic\nfield_of_view=60.0\ncamera_delay=90.0\nservo_lag=0.0\n");
    }
    auto app = start();
    EXPECT_EQ(app->find_widget<QLineEdit>("CameraDelayEdit")->text(), "90");
    EXPECT_EQ(app->find_widget<QLineEdit>("ServoLagEdit")->text(), "0");
    EXPECT_EQ(app->camera_chain(), (aim::CameraChain{0.09, 0}));
}

TEST_F(ProfileFile, DelayOrLagThatIsNoTimeIsMarkedAndChangesNothing)
{
    auto app = start();
    for (const char* name : {"CameraDelayEdit", "ServoLagEdit"}) {
        QLineEdit* edit = app->find_widget<QLineEdit>(name);
        ASSERT_TRUE(edit) << name;
        const QString caption = QString(name) == "CameraDelayEdit" ? "Camera delay" : "Servo lag";
        for (const char* typed : {"slow", "70,5", "-1", "1001", ""}) {
            SCOPED_TRACE(std::string(name) + " " + typed);
            edit->setText(typed);
            EXPECT_EQ(apply_panel(*app), "can't update values\n");
            EXPECT_TRUE(status_shown(*app));
            EXPECT_TRUE(panel_status_text(*app).startsWith(caption)) << panel_status_text(*app).toStdString();
            EXPECT_TRUE(edit->styleSheet().contains("#d01c1c"));
            EXPECT_EQ(edit->text(), typed);  // nothing typed is lost
            EXPECT_EQ(app->camera_chain(), (aim::CameraChain{0.07, 0.06}));
        }
        edit->setText(caption == "Camera delay" ? "70" : "60");
    }
    EXPECT_FALSE(QFile::exists(at("tracking.conf")));
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_FALSE(status_shown(*app));
}

// A form without the two fields still starts; the delay and the lag are
// then the profile file's, and kept as they were.
TEST_F(ProfileFile, FormWithoutTheDelayAndLagFieldsTakesTheFilesAndKeepsThem)
{
    const QString form = at("tracking.ui");
    std::string ui = file_bytes_at(form).toStdString();
    for (const std::string name : {"CameraDelayEdit", "ServoLagEdit"})
        for (std::size_t at = ui.find(name); at != std::string::npos; at = ui.find(name))
            ui.replace(at, name.size(), "Another" + name.substr(1));
    write_file_at(form, ui);
    const std::string saved = kSmooth72 + "camera_delay=120.0\nservo_lag=20.0\n";
    write_file_at(at("tracking.conf"), saved);
    auto app = start();
    EXPECT_FALSE(app->find_widget<QLineEdit>("CameraDelayEdit"));
    EXPECT_EQ(app->camera_chain(), (aim::CameraChain{0.12, 0.02}));
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(file_bytes_at(at("tracking.conf")).toStdString(), saved);
}

TEST_F(ProfileFile, UndecodableFileIsKeptAsUnreadableBeforeTheFirstSave)
{
    const std::string junk = "profile=Turbo\nfield_of_view=60\n";
    write_file_at(at("tracking.conf"), junk);
    std::string console;
    auto app = start(&console);
    // The start is as silent as with no file; the panel keeps the form's values.
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_EQ(app->TrackingProfileCombo->currentText(), "Classic");
    // The start-up apply found a file there, so it wrote the panel's values,
    // keeping the one it could not read.
    EXPECT_EQ(file_bytes_at(at("tracking.conf.unreadable")).toStdString(), junk);
    EXPECT_EQ(panel::decode_profile(file_bytes_at(at("tracking.conf")).toStdString()), panel::ProfileRecord{});
    EXPECT_EQ(names_in(work.path("")),
              (QStringList{"init.pkl", "tracking.conf", "tracking.conf.unreadable", "tracking.ui"}));
}

TEST_F(ProfileFile, WhatIsNotARegularFileIsNeitherReadNorReplaced)
{
    ASSERT_TRUE(QDir(work.path("")).mkdir("tracking.conf"));
    std::string console;
    auto app = start(&console);
    // Counts as no file; the start-up apply with the defaults leaves it be.
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    choose(*app, "Smooth", "60");
    EXPECT_EQ(apply_panel(*app), "can't update values\n");
    // The profile took effect; the directory is still there, and the panel says so.
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_TRUE(QFileInfo(at("tracking.conf")).isDir());
    EXPECT_TRUE(panel_status_text(*app).startsWith("Applied")) << panel_status_text(*app).toStdString();
    EXPECT_TRUE(panel_status_text(*app).contains("tracking.conf")) << panel_status_text(*app).toStdString();
}

TEST_F(ProfileFile, FullDiskKeepsTheOldFileAndSaysSo)
{
    const QString disk = work.path("disk");
    SmallTmpfs tmpfs(disk, 256);
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.refused();
    ASSERT_TRUE(QFile::copy(work.path("tracking.ui"), disk + "/tracking.ui"));
    write_file_at(disk + "/tracking.conf", kSmooth72);
    InDirectory in_disk(disk);
    auto app = start();
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    const QByteArray init_bytes = file_bytes_at(disk + "/init.pkl");
    ASSERT_FALSE(init_bytes.isEmpty());
    fill_up(disk);
    choose(*app, "Classic", "50");
    EXPECT_EQ(apply_panel(*app), "can't update values\n");
    // Applied, and the file holds the old values, whole.
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_EQ(app->field_of_view(), 50);
    EXPECT_EQ(file_bytes_at(disk + "/tracking.conf").toStdString(), kSmooth72);
    EXPECT_TRUE(panel_status_text(*app).contains("No space left on device")) << panel_status_text(*app).toStdString();
    ASSERT_TRUE(QFile::remove(disk + "/ballast"));
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(panel::decode_profile(file_bytes_at(disk + "/tracking.conf").toStdString()),
              (panel::ProfileRecord{"Classic", 50}));
    EXPECT_FALSE(status_shown(*app));
}

TEST_F(ProfileFile, FileThatCannotBeReadCountsAsMissing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of any mode";
    write_file_at(at("tracking.conf"), kSmooth72);
    ASSERT_EQ(::chmod(at("tracking.conf").toLocal8Bit().constData(), 0), 0);
    auto app = start();
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
}

}  // namespace
