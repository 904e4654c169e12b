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
        const char* error;  // what the reader says is wrong
    };
    for (const Bad& bad : {
             Bad{"empty", "", "no profile line"},
             Bad{"profile only", "profile=Smooth\n", "no field_of_view line"},
             Bad{"unknown profile", "profile=Fast\nfield_of_view=60\n",
                 "line 1: profile \"Fast\" is neither Classic nor Smooth"},
             Bad{"twice", "profile=Smooth\nprofile=Classic\nfield_of_view=60\n", "line 2: a second profile line"},
             Bad{"no number", "profile=Smooth\nfield_of_view=wide\n",
                 "line 2: field_of_view \"wide\" is not a number of degrees from 1 to 179"},
             Bad{"zero degrees", "profile=Smooth\nfield_of_view=0\n", "line 2: field_of_view \"0\""},
             Bad{"a half turn", "profile=Smooth\nfield_of_view=180\n", "line 2: field_of_view \"180\""},
             Bad{"below a degree", "profile=Smooth\nfield_of_view=0.999\n", "line 2: field_of_view \"0.999\""},
             Bad{"above 179", "profile=Smooth\nfield_of_view=179.001\n", "line 2: field_of_view \"179.001\""},
             Bad{"as good as nothing", "profile=Smooth\nfield_of_view=1e-300\n", "line 2: field_of_view"},
             Bad{"the least double", "profile=Smooth\nfield_of_view=4.9e-324\n", "line 2: field_of_view"},
             Bad{"no equals sign", "profile Smooth\nfield_of_view=60\n", "line 1: \"profile Smooth\" is not name=value"},
             Bad{"control bytes, shown plainly", "profile=\x1b[2J\nfield_of_view=60\n",
                 "line 1: profile \"?[2J\" is neither"},
         }) {
        SCOPED_TRACE(bad.what);
        const panel::ProfileRead read = panel::read_profile(bad.text);
        EXPECT_FALSE(read.record);
        EXPECT_FALSE(panel::decode_profile(bad.text));
        EXPECT_EQ(read.error.rfind(bad.error, 0), 0u) << read.error;
    }
}

// What a person's editor leaves is read as the program's own text.
TEST(ProfileText, OrdinaryEditsAreRead)
{
    const panel::ProfileRecord smooth{"Smooth", 72.5};
    struct Edit {
        const char* what;
        std::string text;
    };
    for (const Edit& edit : {
             Edit{"CRLF line ends", "profile=Smooth\r\nfield_of_view=72.5\r\n"},
             Edit{"a byte order mark", "\xEF\xBB\xBFprofile=Smooth\nfield_of_view=72.5\n"},
             Edit{"the profile in lower case", "profile=smooth\nfield_of_view=72.5\n"},
             Edit{"names in another case", "Profile=SMOOTH\nField_Of_View=72.5\n"},
             Edit{"trailing blanks", "profile=Smooth \t\nfield_of_view=72.5  \n"},
             Edit{"blanks around the equals sign", "  profile = Smooth\nfield_of_view =\t72.5\n"},
             Edit{"no final line end", "profile=Smooth\nfield_of_view=72.5"},
             Edit{"blank lines and comments", "# my camera\n\nprofile=Smooth\n   \n# wide\nfield_of_view=72.5\n"},
             Edit{"all at once", "\xEF\xBB\xBF profile = smooth \r\n\r\n# x\r\nFIELD_OF_VIEW = 72.5 "},
         }) {
        SCOPED_TRACE(edit.what);
        const panel::ProfileRead read = panel::read_profile(edit.text);
        EXPECT_EQ(read.record, smooth) << read.error;
    }
    // The ends of the range are angles.
    for (const char* fov : {"1", "179"}) {
        const auto record = panel::decode_profile(std::string("profile=Classic\nfield_of_view=") + fov + "\n");
        ASSERT_TRUE(record) << fov;
        EXPECT_EQ(record->field_of_view, std::stod(fov));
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
    const QByteArray init_before = file_bytes_at(at("init.pkl"));
    choose(*app, "Smooth", "60");
    app->MinPanlineEdit->setText("61");
    // init.pkl was written, so the console says so as ever.
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    // The profile took effect; the directory is still there, and the panel
    // says which file was written and which not.
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_TRUE(QFileInfo(at("tracking.conf")).isDir());
    EXPECT_NE(file_bytes_at(at("init.pkl")), init_before);
    const QString said = panel_status_text(*app);
    EXPECT_TRUE(said.startsWith("Applied")) << said.toStdString();
    EXPECT_TRUE(said.contains("init.pkl was saved")) << said.toStdString();
    EXPECT_TRUE(said.contains("tracking.conf could not be written: not a regular file")) << said.toStdString();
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
