// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking profile file, tracking.conf, on real files: its text, what
// the panel shows from it at start, when an apply writes it, and what a
// missing, undecodable, unwritable or irregular file does. init.pkl keeps
// its bytes whatever the profile.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>

#include "app/profile_file.h"
#include "app_fixture.h"
#include "disk_fixtures.h"
#include "settings/list_reader.h"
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
             Bad{"no equals sign", "profile Smooth\nfield_of_view=60\n",
                 "line 1: \"profile Smooth\" is not name=value"},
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
    for (const char* typed : {"wide", "60,5", "0", "180", "-30", "", "0.5", "179.5", "1e-300", "4.9e-324"}) {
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
    // From one degree to 179, each end included.
    for (const char* typed : {"90", "1", "179"}) {
        SCOPED_TRACE(typed);
        choose(*app, "Smooth", typed);
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_FALSE(status_shown(*app));
        EXPECT_EQ(app->field_of_view(), std::stod(typed));
    }
}

// Classic does not aim by the field of view: one that cannot be used is
// marked, and everything else takes effect and is saved; the profile file
// keeps the field of view in force.
TEST_F(ProfileFile, UnderClassicABadFieldOfViewIsMarkedAndStopsNothingElse)
{
    write_file_at(at("tracking.conf"), kSmooth72);
    auto app = start();
    ASSERT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    int min_pan = 60;
    for (const char* typed : {"", "wide", "1e-300", "180"}) {
        SCOPED_TRACE(typed);
        choose(*app, "Classic", typed);
        app->MinPanlineEdit->setText(QString::number(++min_pan));
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_EQ(app->min_pan, min_pan);
        const auto saved = settings::decode_list(file_bytes_at(at("init.pkl")).toStdString());
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ((*saved)[5].text, std::to_string(min_pan));
        EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
        EXPECT_EQ(app->field_of_view(), 72.5);
        EXPECT_EQ(panel::decode_profile(file_bytes_at(at("tracking.conf")).toStdString()),
                  (panel::ProfileRecord{"Classic", 72.5}));
        EXPECT_TRUE(app->FieldOfViewEdit->styleSheet().contains("#d01c1c"));
        EXPECT_TRUE(app->FieldOfViewEdit->toolTip().contains("from 1 to 179"));
        EXPECT_TRUE(panel_status_text(*app).startsWith("Field of view")) << panel_status_text(*app).toStdString();
        EXPECT_TRUE(panel_status_text(*app).contains("Classic tracking does not use it"))
            << panel_status_text(*app).toStdString();
        EXPECT_EQ(app->FieldOfViewEdit->text(), typed);
    }
    choose(*app, "Classic", "50");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_FALSE(status_shown(*app));
    EXPECT_FALSE(app->FieldOfViewEdit->styleSheet().contains("#d01c1c"));
    EXPECT_EQ(app->field_of_view(), 50);
}

// A file still unreadable is kept under a name no earlier copy has; the
// start says so in the panel's line and on standard error, its standard
// output as ever.
TEST_F(ProfileFile, UndecodableFileIsKeptAsUnreadableBeforeTheFirstSave)
{
    const std::string junk = "profile=Turbo\nfield_of_view=60\n";
    struct Case {
        const char* what;
        bool older_copy;  // one kept by an earlier start
        const char* kept_as;
    };
    for (const Case& c : {Case{"the first copy", false, "tracking.conf.unreadable"},
                          Case{"beside an older copy", true, "tracking.conf.unreadable.2"}}) {
        SCOPED_TRACE(c.what);
        for (const QString& name : names_in(work.path("")))
            if (name.startsWith("tracking.conf.") || name == "init.pkl")
                QFile::remove(work.path(name));
        if (c.older_copy)
            write_file_at(at("tracking.conf.unreadable"), "an older copy");
        write_file_at(at("tracking.conf"), junk);
        std::string console;
        CerrCapture err;
        auto app = start(&console);
        EXPECT_EQ(console, "ard created\nvalues updated\n");
        // The panel keeps the form's values.
        EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
        EXPECT_EQ(app->TrackingProfileCombo->currentText(), "Classic");
        // The start-up apply found a file there, so it wrote the panel's
        // values, keeping the one it could not read.
        EXPECT_EQ(file_bytes_at(at(c.kept_as)).toStdString(), junk);
        if (c.older_copy) {
            EXPECT_EQ(file_bytes_at(at("tracking.conf.unreadable")), "an older copy");
        }
        EXPECT_EQ(panel::decode_profile(file_bytes_at(at("tracking.conf")).toStdString()), panel::ProfileRecord{});
        const QString why = "tracking.conf could not be read (line 1: profile \"Turbo\" is neither Classic nor Smooth)";
        const QString kept = QString("kept as %1").arg(at(c.kept_as));
        EXPECT_TRUE(err.text().find(why.toStdString()) != std::string::npos) << err.text();
        EXPECT_TRUE(err.text().find(kept.toStdString()) != std::string::npos) << err.text();
        EXPECT_TRUE(status_shown(*app));
        EXPECT_TRUE(panel_status_text(*app).contains(why)) << panel_status_text(*app).toStdString();
        EXPECT_TRUE(panel_status_text(*app).startsWith("tracking.conf was not read"))
            << panel_status_text(*app).toStdString();
        // Said once: the next Update has nothing to say.
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_FALSE(status_shown(*app));
    }
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.conf", "tracking.conf.unreadable",
                                                    "tracking.conf.unreadable.2", "tracking.ui"}));
}

// A person's editor leaves the file as the program would not write it; it
// is read all the same, and no copy is kept.
TEST_F(ProfileFile, AFileAsAnEditorLeavesItIsRead)
{
    write_file_at(at("tracking.conf"), "\xEF\xBB\xBF# mine\r\nprofile = smooth \r\nfield_of_view=72.5");
    CerrCapture err;
    auto app = start();
    EXPECT_EQ(app->TrackingProfileCombo->currentText(), "Smooth");
    EXPECT_EQ(app->FieldOfViewEdit->text(), "72.5");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_FALSE(status_shown(*app));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.conf", "tracking.ui"}));
}

// A file far larger than a profile file (a valid first line, then a
// megabyte) is neither read, nor copied, nor replaced: the panel says to
// move it away, and init.pkl is saved as ever.
TEST_F(ProfileFile, AFileTooLargeToKeepIsLeftAsItIs)
{
    const std::string huge = "profile=Smooth\n" + std::string(1 << 20, 'x');
    write_file_at(at("tracking.conf"), huge);
    std::string console;
    CerrCapture err;
    auto app = start(&console);
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_TRUE(file_bytes_at(at("tracking.conf")) == QByteArray::fromStdString(huge));
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.conf", "tracking.ui"}));
    const QString said = panel_status_text(*app);
    EXPECT_TRUE(said.contains("init.pkl was saved")) << said.toStdString();
    EXPECT_TRUE(said.contains("larger than 65536 bytes")) << said.toStdString();
    EXPECT_TRUE(said.contains("Move tracking.conf out of this folder")) << said.toStdString();
    EXPECT_TRUE(said.contains("tracking.conf could not be read (it is larger than any profile file)"))
        << said.toStdString();
    EXPECT_NE(err.text().find("tracking.conf could not be read"), std::string::npos) << err.text();
}

// What saves of the profile file and of its copies left when their process
// was killed goes at the next start, as init.pkl's does; a save under way
// in a process that runs keeps its file.
TEST_F(ProfileFile, WhatKilledSavesLeftGoesAtTheNextStart)
{
    QProcess running;
    running.start("sleep", {"30"});
    ASSERT_TRUE(running.waitForStarted(10000));
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const QString live = QString::number(running.processId()), gone = QString::number(ended);
    const QStringList left{".tracking.conf." + gone + ".1", ".tracking.conf.unreadable." + gone + ".3",
                           ".init.pkl." + gone + ".2", ".init.pkl.unreadable." + gone + ".1"};
    const QStringList kept{".tracking.conf." + live + ".1", ".tracking.conf.unreadable." + live + ".1"};
    for (const QString& name : left + kept)
        write_file_at(work.path(name), "partial");
    write_file_at(at("tracking.conf"), kSmooth72);
    auto app = start();
    QStringList expected = kept + QStringList{"init.pkl", "tracking.conf", "tracking.ui"};
    expected.sort();
    EXPECT_EQ(names_in(work.path("")), expected);
    running.kill();
    running.waitForFinished(10000);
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
