// SPDX-License-Identifier: GPL-3.0-or-later
// Applying the settings panel and keeping it in the settings file.
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app_fixture.h"
#include "vision/opr.h"
#include "settings/settings_file.h"

using namespace zarvo_test;

namespace {

// Fixture for the settings panel tests. Each test gets its own work directory and rig, and starts
// the app against them, so init.pkl and the camera log never carry over from one test to another.
class SettingsPanel : public ::testing::Test {
protected:
    // The directory that holds init.pkl. A successful apply leaves only init.pkl and tracking.ui
    // as files here, as ReplacingTheFileLeavesNoTemporaryBehind checks.
    WorkDir work;
    // Passed to every start. rig.log records which camera numbers were opened (opened) and how
    // many releases happened (releases).
    Rig rig;

    // When console is given, it receives everything the app prints while starting, for example
    // "ard created\n", then the loaded list when one is printed, then "values updated\n".
    std::unique_ptr<App> start(std::string* console = nullptr) { return start_app(rig, console); }
    // Writes raw bytes to init.pkl, so the next start loads them.
    void write_file(const std::string& bytes) { write_file_at(work.path("init.pkl"), bytes); }
    // Reads init.pkl back, so a test can compare it before and after an apply.
    QByteArray file_bytes() { return file_bytes_at(work.path("init.pkl")); }
    // The panel as the user sees it.
    static QStringList panel(const App& app)
    {
        // Lists the fields in the same order as the items in the settings file: port, tilt Min and
        // Max, tilt sensitivity and inversion, pan Min and Max, pan sensitivity and inversion,
        // camera number, LED. Checkboxes become words so that one QStringList comparison covers
        // the whole panel.
        return {app.COMlineEdit->text(),
                app.MinTiltlineEdit->text(),
                app.MaxTiltlineEdit->text(),
                app.TiltSensivityEdit->text(),
                app.InvertTilt_checkbox->isChecked() ? "inverted" : "straight",
                app.MinPanlineEdit->text(),
                app.MaxPanlineEdit->text(),
                app.PanSensivityEdit->text(),
                app.InvertPan_checkbox->isChecked() ? "inverted" : "straight",
                app.CameraIDEdit->text(),
                app.LED_checkbox->isChecked() ? "light" : "dark"};
    }
    // The typed texts test lenient parsing. " 30" has a leading space, "7_0" has an underscore
    // between digits, "1.50" has a trailing zero, "+170" has a plus sign, and "-2" is a whole
    // number given for a real. The test below shows they become 30, 70, 1.5, 170 and -2.0.
    static void type_panel(App& app)
    {
        app.COMlineEdit->setText("COM7");
        app.MinTiltlineEdit->setText(" 30");
        app.MaxTiltlineEdit->setText("7_0");
        app.TiltSensivityEdit->setText("1.50");
        app.InvertTilt_checkbox->setChecked(true);
        app.MinPanlineEdit->setText("10");
        app.MaxPanlineEdit->setText("+170");
        app.PanSensivityEdit->setText("-2");
        app.InvertPan_checkbox->setChecked(true);
        app.CameraIDEdit->setText("3");
        app.LED_checkbox->setChecked(false);
    }
};

// Applies the typed panel, then restarts the app. The restarted app must print the stored list,
// show the panel as typed but in normalised form, and hold the same swapped limits.
TEST_F(SettingsPanel, LoadThenApplyGivesBackTheStoredValuesOfInvertedAxes)
{
    {
        auto app = start();
        type_panel(*app);
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        // Inverted: the min_ field holds the typed Max.
        EXPECT_EQ(app->min_tilt, 70);
        // Pan follows the same rule: typed Min 10 and Max +170 become min_pan 170 and max_pan 10.
        EXPECT_EQ(app->max_tilt, 30);
        EXPECT_EQ(app->min_pan, 170);
        EXPECT_EQ(app->max_pan, 10);
    }
    // Cleared so that only the camera opens made by the second start are counted.
    rig.log->opened.clear();
    std::string console;
    auto app = start(&console);
    // The list is printed in the file's item order, so each inverted axis appears with its fields
    // swapped (70, 30 and 170, 10), and -2 appears as the real -2.0.
    EXPECT_EQ(console, "ard created\n"
                       "['COM7', 70, 30, 1.5, True, 170, 10, -2.0, True, 3, False]\n"
                       "values updated\n");
    // Loading undoes the swap for display: Min shows 30 and Max shows 70. Each text is normalised:
    // "1.50" becomes "1.5", "7_0" becomes "70", "+170" becomes "170".
    EXPECT_EQ(panel(*app),
              (QStringList{"COM7", "30", "70", "1.5", "inverted", "10", "170", "-2.0", "inverted", "3", "dark"}));
    EXPECT_EQ(app->min_tilt, 70);
    EXPECT_EQ(app->max_tilt, 30);
    EXPECT_EQ(app->min_pan, 170);
    EXPECT_EQ(app->max_pan, 10);
    EXPECT_EQ(app->TiltSensivity, 1.5);
    EXPECT_EQ(app->PanSensivity, -2.0);
    EXPECT_TRUE(app->InvertTilt);
    EXPECT_TRUE(app->InvertPan);
    EXPECT_FALSE(app->LED_ON);
    EXPECT_EQ(app->CameraID, 3);
    // Camera 0 is opened first, then camera 3 once the stored settings are applied.
    EXPECT_EQ(rig.log->opened, (std::vector<int>{0, 3}));
}

// Changes only the port and the pan sensitivity, then checks the written file byte for byte.
TEST_F(SettingsPanel, WriterProducesTheFileLayout)
{
    auto app = start();
    app->COMlineEdit->setText("COM3");
    app->PanSensivityEdit->setText("1.5");
    apply_panel(*app);
    const QByteArray expected = QByteArray::fromHex("80035d7100285804000000434f4d3371014b164b50473ff000000000000089"
                                                    "4b504b64473ff8000000000000894b0088652e");
    // Both sides are compared as hex so that a mismatch prints readably.
    EXPECT_EQ(file_bytes().toHex(), expected.toHex());
}

// An apply stops at its first failing step and keeps what it assigned.
TEST_F(SettingsPanel, FailurePartWayKeepsWhatWasAssigned)
{
    // Each case names the field that gets unparsable text and lists which earlier steps must
    // already have taken effect. The cases run in step order: sensitivities, LED, camera release
    // and reopen, pan limits, tilt limits.
    struct Case {
        const char* what;
        // A pointer to member, so one loop can put the bad text into a different QLineEdit of App
        // in each case.
        QLineEdit* App::*field;
        bool flags, sensitivities, light, released, reopened, pan_limits;
    };
    const Case cases[] = {
        {"tilt sensitivity", &App::TiltSensivityEdit, true, false, false, false, false, false},
        {"camera number", &App::CameraIDEdit, true, true, true, true, false, false},
        {"max pan", &App::MinPanlineEdit /* typed Max of an inverted pan */, true, true, true, true, true, false},
        {"first tilt limit", &App::MinTiltlineEdit, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With no file, the start uses the values that the checks below rely on: tilt 22 to 80 and
        // pan 80 to 100.
        QFile::remove(work.path("init.pkl"));
        // A fresh log for each case. The counts are then taken after start, so the startup's own
        // open is excluded.
        rig.log = std::make_shared<FakeCamera::Log>();
        auto app = start();
        const int opened_before = static_cast<int>(rig.log->opened.size());
        const int released_before = rig.log->releases;
        // Removed again after start, so the check at the end shows that the failed apply wrote no
        // file.
        QFile::remove(work.path("init.pkl"));

        app->InvertPan_checkbox->setChecked(true);
        app->InvertTilt_checkbox->setChecked(true);
        app->TiltSensivityEdit->setText("0.5");
        app->PanSensivityEdit->setText("0.25");
        app->LED_checkbox->setChecked(false);
        app->CameraIDEdit->setText("2");
        // With pan inverted and the Min field left at 80, a pan step that succeeds gives min_pan
        // 120 and max_pan 80.
        app->MaxPanlineEdit->setText("120");
        (app.get()->*c.field)->setText("twelve");

        // The failure must be reported the same way at every step.
        EXPECT_EQ(apply_panel(*app), "can't update values\n");
        // An axis's inversion flag changes with its limits, never before.
        EXPECT_EQ(app->InvertPan, c.pan_limits);
        // Tilt is the last step and fails or is never reached in every case, so its flag never
        // turns on.
        EXPECT_FALSE(app->InvertTilt);
        EXPECT_EQ(app->TiltSensivity == 0.5, c.sensitivities);
        EXPECT_EQ(app->PanSensivity == 0.25, c.sensitivities);
        EXPECT_EQ(!app->LED_ON, c.light);
        // In the camera case, releases has grown by one but nothing was reopened: the old camera
        // is let go before the bad number stops the apply.
        EXPECT_EQ(rig.log->releases - released_before == 1, c.released);
        EXPECT_EQ(static_cast<int>(rig.log->opened.size()) - opened_before == 1, c.reopened);
        // The camera number is only stored together with a reopen.
        EXPECT_EQ(app->CameraID == 2, c.reopened);
        // Pan is inverted: min_pan takes the typed Max (120) once pan succeeded.
        EXPECT_EQ(app->min_pan == 120 && app->max_pan == 80, c.pan_limits);
        // The tilt limits never got that far; they keep their old order.
        EXPECT_EQ(app->min_tilt, 22);
        // Tilt Max keeps its old 80, as tilt Min keeps 22.
        EXPECT_EQ(app->max_tilt, 80);
        // No case writes the file, because saving happens only after every step.
        EXPECT_FALSE(QFile::exists(work.path("init.pkl")));
    }
}

// Each text must fail the apply on its own, and the same app is reused between texts.
TEST_F(SettingsPanel, RejectedNumbersFailTheApply)
{
    auto app = start();
    // The camera number refuses: empty or blank text, a doubled or edge underscore, hex, an
    // exponent, one past each end of the 32-bit int range (2147483647 + 1 and -2147483648 - 1), a
    // decimal point, inf, a digit outside ASCII, and an inner space.
    const char* rejected[] = {"",           " ",           "1__0", "_1",  "1_", "0x10", "1e3",
                              "2147483648", "-2147483649", "1.0",  "inf", "٣",  "1 2"};
    for (const char* text : rejected) {
        app->CameraIDEdit->setText(QString::fromUtf8(text));
        EXPECT_EQ(apply_panel(*app), "can't update values\n") << "camera number '" << text << "'";
    }
    // Real fields refuse nan, inf, overflow to infinity (1e400), and malformed forms.
    const char* rejected_reals[] = {"nan", "inf", "1e400", "1.2.3", "e5", ".", "1e", "--1"};
    // A valid camera number, so these applies fail on the sensitivity alone and not on the last
    // bad camera text.
    app->CameraIDEdit->setText("0");
    for (const char* text : rejected_reals) {
        app->TiltSensivityEdit->setText(text);
        EXPECT_EQ(apply_panel(*app), "can't update values\n") << "sensitivity '" << text << "'";
        // A refused text never reaches the field, so the field stays finite.
        EXPECT_TRUE(std::isfinite(app->TiltSensivity));
    }
}

// A file that lacks only the last item.
TEST_F(SettingsPanel, TenItemFileFillsUpToTheCameraNumberAndPrintsNothing)
{
    std::vector<settings::Item> items =
        settings::record_items(settings::SettingsRecord{"COM5", 25, 75, 0.5, false, 60, 120, 2.0, false, 4, false});
    // Drops the LED item, leaving ten.
    items.pop_back();
    write_file(settings::encode_list(items));
    std::string console;
    auto app = start(&console);
    // With a short file no list line is printed, yet the ten items still fill their fields.
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    EXPECT_EQ(panel(*app),
              (QStringList{"COM5", "25", "75", "0.5", "straight", "60", "120", "2.0", "straight", "4", "light"}));
}

TEST_F(SettingsPanel, DamagedOrHostileFileIsIgnoredSilently)
{
    // A valid default record, cut up below to make truncated cases.
    std::string valid = settings::encode_record(settings::SettingsRecord{});
    // The cases are: empty, cut in half, missing one byte, a stream that names a global callable,
    // a frame with a huge length, a text with a huge length, deep nesting, and plain text. Each
    // must be dropped without output.
    const std::string cases[] = {
        "",
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        std::string("\x80\x03"
                    "cos\nsystem\n(S'echo hi'\ntR."),
        std::string("\x80\x04\x95\xff\xff\xff\xff\xff\xff\xff\x7f", 11),
        std::string("\x80\x03]q\x00(X\xff\xff\xff\xff", 11),
        std::string(100000, '('),
        "not a settings file at all",
    };
    for (const std::string& bytes : cases) {
        write_file(bytes);
        std::string console;
        auto app = start(&console);
        // No list line is printed for any case, and the apply still succeeds.
        EXPECT_EQ(console, "ard created\nvalues updated\n");
        // The port and the pan Max show their unfilled values.
        EXPECT_EQ(app->COMlineEdit->text(), "/dev/ttyACM0");
        EXPECT_EQ(app->MaxPanlineEdit->text(), "100");
    }
}

// Filling reads the items in order and stops at the first item of the wrong kind. Items before it
// keep their values; the fields after it keep the ones the app started with.
TEST_F(SettingsPanel, WrongItemKindsStopTheFill)
{
    using settings::Item, settings::text, settings::whole, settings::real, settings::truth;

    // Item 0 not a text: nothing is filled.
    std::vector<Item> items{whole("5"),   whole("30"), whole("70"), real(0.5),  truth(true), whole("10"),
                            whole("170"), real(2),     truth(true), whole("1"), truth(false)};
    write_file(settings::encode_list(items));
    auto app = start();
    // Item 0 is a whole number, so even the port stays unfilled.
    EXPECT_EQ(app->COMlineEdit->text(), "/dev/ttyACM0");
    // Tilt Min also stays unfilled, which shows that nothing after the port was filled either.
    EXPECT_EQ(app->MinTiltlineEdit->text(), "22");

    // Item 4 not a truth value: filled up to the tilt sensitivity. Any value
    // shows as its text, a huge whole number included.
    items[0] = text("COM2");
    // Far beyond any machine integer, yet accepted as a whole item and shown as text.
    items[1] = whole("123456789012345678901234567890");
    items[4] = whole("1");
    write_file(settings::encode_list(items));
    app = start();
    // Pan limits 80 and 100, pan sensitivity "1.0", camera "0" and "light" are the values the app
    // started with, because the fill stopped at item 4.
    EXPECT_EQ(panel(*app), (QStringList{"COM2", "70", "123456789012345678901234567890", "0.5", "straight", "80", "100",
                                        "1.0", "straight", "0", "light"}));
}

// Replaces init.pkl with a directory so that saving fails while every step before it succeeds.
TEST_F(SettingsPanel, UnwritableFileReportsFailureAfterApplyingEverything)
{
    auto app = start();
    ASSERT_TRUE(QFile::remove(work.path("init.pkl")));
    ASSERT_TRUE(QDir(work.path("")).mkdir("init.pkl"));  // nothing can be written there
    app->MinPanlineEdit->setText("60");
    app->MaxTiltlineEdit->setText("85");
    EXPECT_EQ(apply_panel(*app), "can't update values\n");
    // The new limits are in force even though the apply reported failure, because saving is the
    // last step.
    EXPECT_EQ(app->min_pan, 60);
    EXPECT_EQ(app->max_tilt, 85);
    // The failed save leaves the directory in place.
    EXPECT_TRUE(QFileInfo(work.path("init.pkl")).isDir());
}

// A successful apply must replace the file without leaving any other file in the directory.
TEST_F(SettingsPanel, ReplacingTheFileLeavesNoTemporaryBehind)
{
    auto app = start();
    const QByteArray before = file_bytes();
    app->COMlineEdit->setText("/dev/ttyUSB1");
    apply_panel(*app);
    // The content changed, so a write really happened.
    EXPECT_NE(file_bytes(), before);
    // QDir::Files lists only files, sorted by name by default, so any leftover file would show up
    // in this list.
    EXPECT_EQ(QDir(work.path("")).entryList(QDir::Files), (QStringList{"init.pkl", "tracking.ui"}));
}

// Python's own pickle is the real peer: what it writes with any protocol
// from 2 to 5 loads into the panel as the program's own file does.
TEST_F(SettingsPanel, FilesWrittenByPythonLoadIntoThePanel)
{
    // Both axes are stored inverted (70, 30 and 170, 10), so the panel shows Min 30 and 10. The
    // port holds a non-ASCII character to test text decoding.
    const QStringList expected{"COM9 é", "30", "70", "0.5", "inverted", "10", "170", "2.0", "inverted", "1", "dark"};
    for (int protocol = 2; protocol <= 5; ++protocol) {
        SCOPED_TRACE(protocol);
        QFile::remove(work.path("init.pkl"));
        const QString script =
            QString("import pickle\n"
                    "with open('init.pkl', 'wb') as f:\n"
                    "    pickle.dump(['COM9 \\u00e9', 70, 30, 0.5, True, 170, 10, 2.0, True, 1, False],"
                    " f, protocol=%1)\n")
                .arg(protocol);
        QProcess python;
        // Python opens 'init.pkl' by a relative path, so it must run in the directory the app
        // reads from.
        python.setWorkingDirectory(work.path(""));
        python.start("python3", {"-c", script});
        // The ASSERTs end this protocol's test on a timeout or a non-zero exit, and print Python's
        // error output.
        ASSERT_TRUE(python.waitForFinished(20000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

        std::string console;
        auto app = start(&console);
        EXPECT_EQ(panel(*app), expected);
        // The startup echo uses Python's list form, True and False included, whatever protocol
        // wrote the file.
        EXPECT_EQ(console, "ard created\n"
                           "['COM9 é', 70, 30, 0.5, True, 170, 10, 2.0, True, 1, False]\n"
                           "values updated\n");
    }
}

// An apply that stops early never leaves an axis inverted with its limits
// in the other order: the flag and both limits change together at the
// axis's own step, or not at all.
TEST_F(SettingsPanel, FailedApplyNeverHalfInvertsAnAxis)
{
    // Face detection in image_process needs the cascade loaded first.
    ASSERT_TRUE(opr::load_face_cascade(source_path("data/haarcascade_frontalface_default.xml").toStdString()));
    const cv::Mat right_of_centre = face_right_of_centre_frame();
    ASSERT_FALSE(right_of_centre.empty());

    struct Case {
        const char* what;
        QLineEdit* App::*field;
        const char* text;
        // When the pan step ran, min_pan and max_pan are 110 and 70; when it did not, they are the
        // old 80 and 100.
        bool pan_applied;  // the pan step ran before the failure
    };
    // A comma instead of a decimal point, a word, and "11o" with a letter all fail at or before
    // the pan step. An empty tilt Min fails after pan has been applied.
    const Case cases[] = {
        {"decimal comma in the tilt sensitivity", &App::TiltSensivityEdit, "0,5", false},
        {"decimal comma in the pan sensitivity", &App::PanSensivityEdit, "1,5", false},
        {"camera number", &App::CameraIDEdit, "first", false},
        {"pan Max", &App::MaxPanlineEdit, "11o", false},
        {"tilt Min", &App::MinTiltlineEdit, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(work.path("init.pkl"));
        auto app = start();  // not inverted, pan 80 to 100, tilt 22 to 80
        app->InvertPan_checkbox->setChecked(true);
        app->InvertTilt_checkbox->setChecked(true);
        // With pan inverted, 70 and 110 become min_pan 110 and max_pan 70 if the pan step runs.
        app->MinPanlineEdit->setText("70");
        app->MaxPanlineEdit->setText("110");
        (app.get()->*c.field)->setText(c.text);
        EXPECT_EQ(apply_panel(*app), "can't update values\n");

        EXPECT_FALSE(app->InvertTilt);
        EXPECT_EQ(app->min_tilt, 22);
        EXPECT_EQ(app->max_tilt, 80);
        EXPECT_EQ(app->InvertPan, c.pan_applied);
        EXPECT_EQ(app->min_pan, c.pan_applied ? 110 : 80);
        EXPECT_EQ(app->max_pan, c.pan_applied ? 70 : 100);
        // The numeric bounds whatever their order. The midpoint is 90 either way: (70+110)/2 and
        // (80+100)/2.
        const double low = c.pan_applied ? 70 : 80, high = c.pan_applied ? 110 : 100;

        // Manual aiming: the pointer spans the limits, neither end pinned.
        app->Manual_checkbox->setChecked(true);
        // In both cases this point maps to the midpoint of 90.
        move_pointer(*app, 490, 252);
        EXPECT_DOUBLE_EQ(app->target_pan, 90);
        move_pointer(*app, 71, 252);
        // Near the left edge, inverted pan nears the high end (110), while straight pan nears the
        // low end (80). It must stay strictly inside the bounds.
        EXPECT_NEAR(app->target_pan, c.pan_applied ? high : low, 0.1);
        EXPECT_GT(app->target_pan, low);
        EXPECT_LT(app->target_pan, high);
        app->Manual_checkbox->setChecked(false);

        // Tracking: a face right of centre moves the pan one way, frame by
        // frame, inside the limits, instead of jumping between them.
        app->target_pan = 90;
        double previous = 90;
        for (int frame = 1; frame <= 4; ++frame) {
            // Each frame gets its own copy, so whatever image_process does to its argument does
            // not carry into the next frame.
            cv::Mat picture = right_of_centre.clone();
            app->image_process(picture);
            ASSERT_TRUE(app->face_detected) << "frame " << frame;
            EXPECT_GT(app->target_pan, low) << "frame " << frame;
            EXPECT_LT(app->target_pan, high) << "frame " << frame;
            // The same face moves an inverted pan downward and a straight pan upward.
            if (c.pan_applied) {
                EXPECT_LT(app->target_pan, previous) << "frame " << frame;
            } else {
                EXPECT_GT(app->target_pan, previous) << "frame " << frame;
            }
            previous = app->target_pan;
        }
    }
}

// Min typed above Max fails that axis's step as a field that does not parse
// does; the comparison is of the typed values, whatever the inversion.
TEST_F(SettingsPanel, MinTypedAboveMaxIsRefusedEqualIsAllowed)
{
    struct Case {
        const char* what;
        bool invert;
        const char* min_text;
        const char* max_text;
        bool accepted;
        // The values expected in the fields, swapped for an inverted axis. For example, typed 30
        // and 70 inverted give 70 and 30.
        int min_field, max_field;  // as held once accepted
    };
    // The check compares the typed texts. So inverted 70 over 30 is refused even though the stored
    // order would be ascending, while equal limits pass.
    const Case cases[] = {
        {"above", false, "100", "80", false, 0, 0},
        {"above, both negative", false, "-5", "-10", false, 0, 0},
        {"inverted, typed Min above typed Max", true, "70", "30", false, 0, 0},
        {"equal", false, "90", "90", true, 90, 90},
        {"inverted, in order", true, "30", "70", true, 70, 30},
        {"one apart", false, "89", "90", true, 89, 90},
    };
    // Every case runs on each axis.
    for (bool pan : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pan ? "pan " : "tilt ") + c.what);
            QFile::remove(work.path("init.pkl"));
            auto app = start();
            // Removed after start, so whether the file exists at the end reflects only this apply.
            QFile::remove(work.path("init.pkl"));
            QLineEdit* min_edit = pan ? app->MinPanlineEdit : app->MinTiltlineEdit;
            QLineEdit* max_edit = pan ? app->MaxPanlineEdit : app->MaxTiltlineEdit;
            (pan ? app->InvertPan_checkbox : app->InvertTilt_checkbox)->setChecked(c.invert);
            min_edit->setText(c.min_text);
            max_edit->setText(c.max_text);
            EXPECT_EQ(apply_panel(*app), c.accepted ? "values updated\n" : "can't update values\n");
            EXPECT_EQ(QFile::exists(work.path("init.pkl")), c.accepted);
            // References into the app, read after the apply.
            const int& min_field = pan ? app->min_pan : app->min_tilt;
            const int& max_field = pan ? app->max_pan : app->max_tilt;
            const bool& flag = pan ? app->InvertPan : app->InvertTilt;
            if (c.accepted) {
                EXPECT_EQ(min_field, c.min_field);
                EXPECT_EQ(max_field, c.max_field);
                EXPECT_EQ(flag, c.invert);
                // An accepted step leaves no reason on the Min field.
                EXPECT_TRUE(min_edit->toolTip().isEmpty());
            } else {
                // A refusal leaves the limits the app started with (pan 80 to 100, tilt 22 to 80)
                // and the flag off.
                EXPECT_EQ(min_field, pan ? 80 : 22);
                EXPECT_EQ(max_field, pan ? 100 : 80);
                EXPECT_FALSE(flag);
                for (QLineEdit* edit : {min_edit, max_edit}) {
                    // Both fields of the refused axis carry the reason.
                    EXPECT_TRUE(edit->toolTip().contains("must not be above")) << edit->toolTip().toStdString();
                }
                // Pan's step comes first: a refused pan leaves tilt untried.
                if (pan) {
                    EXPECT_EQ(app->max_tilt, 80);
                }
            }
        }
    }
}

// The servos turn from 0 to 180 degrees: a limit outside is refused as a
// field that does not parse is, the field marked with the reason, the
// limits in force and init.pkl as they were (a limit the servos cannot
// reach once stopped manual aiming from following the pointer); the ends
// themselves are limits like any other, on either axis and either way.
TEST_F(SettingsPanel, LimitsOutsideTheServosRangeAreRefused)
{
    struct Case {
        const char* what;
        QLineEdit* App::*field;
        const char* text;
        bool invert;
        // An empty reason means the text must be accepted. A non-empty reason is matched as a
        // substring, so a partial text such as "(not 181)" is enough.
        const char* why;  // empty: accepted
    };
    // The cases test below 0, far above 180, and 181 on each axis, straight and inverted. The ends
    // 0 and 180 must be accepted.
    const Case cases[] = {
        {"tilt Min below 0", &App::MinTiltlineEdit, "-5", false,
         "Tilt Min must be a whole number of degrees from 0 to 180, the servos' range (not -5)."},
        {"pan Max far above 180", &App::MaxPanlineEdit, "500", false,
         "Pan Max must be a whole number of degrees from 0 to 180, the servos' range (not 500)."},
        {"pan Max one above", &App::MaxPanlineEdit, "181", true,
         "Pan Max must be a whole number of degrees from 0 to 180, the servos' range (not 181)."},
        {"tilt Max one above", &App::MaxTiltlineEdit, "181", false, "(not 181)"},
        {"pan Min 0", &App::MinPanlineEdit, "0", false, ""},
        {"tilt Max 180", &App::MaxTiltlineEdit, "180", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(work.path("init.pkl"));
        auto app = start();
        // Saved after start, so a refused apply can be shown to leave the file untouched.
        const QByteArray saved = file_bytes();
        (app.get()->*c.field)->setText(c.text);
        app->InvertPan_checkbox->setChecked(c.invert);
        app->InvertTilt_checkbox->setChecked(c.invert);
        const std::string console = apply_panel(*app);
        // The accepted cases check only the console output.
        if (!*c.why) {
            EXPECT_EQ(console, "values updated\n");
            continue;
        }
        EXPECT_EQ(console, "can't update values\n");
        EXPECT_TRUE((app.get()->*c.field)->toolTip().contains(c.why)) << (app.get()->*c.field)->toolTip().toStdString();
        // The same reason also appears in the window's Apply message.
        EXPECT_TRUE(app->messages().message(WindowMessage::Apply).contains(c.why));
        EXPECT_EQ(file_bytes(), saved);
        // All four limits keep the values the app started with: tilt 22 to 80, pan 80 to 100.
        EXPECT_EQ(std::vector<int>({app->min_tilt, app->max_tilt, app->min_pan, app->max_pan}),
                  std::vector<int>({22, 80, 80, 100}));
    }
}

// What the user sees of a failed apply, in the real window: the field that
// did not take, or a line saying the file was not written, until the next
// apply.
class ApplySign : public SettingsPanel {
protected:
    // Started and shown in SetUp, so each test can grab real painted pixels.
    std::unique_ptr<App> app;

    void SetUp() override
    {
        app = start();
        app->show();
        // Until the window is exposed, a grab may not reflect what the user would see.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    }
    std::string apply()
    {
        const std::string printed = apply_panel(*app);
        // Lets queued repaints and visibility changes land before the pixels are checked.
        QApplication::processEvents();
        return printed;
    }
    // The share of a widget's shown pixels that are plainly red.
    static double red_share(QWidget* widget)
    {
        // Renders the widget into a pixmap, then turns it into an image that can be read pixel by
        // pixel.
        const QImage image = widget->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour(image.pixel(x, y));
                // A pixel counts as plainly red when red > 150, green < 100 and blue < 100. For
                // example, (200, 50, 50) counts but (200, 120, 50) does not.
                red += colour.red() > 150 && colour.green() < 100 && colour.blue() < 100;
            }
        // A null image gives 0 rather than dividing by zero.
        return image.isNull() ? 0 : double(red) / (image.width() * image.height());
    }
    // The panel's fields that show as marked, by object name.
    QStringList marked_fields() const
    {
        QStringList names;
        // Every QLineEdit in the window except COMlineEdit. A field counts as marked when more
        // than 5% of its pixels are red.
        for (QLineEdit* edit : app->findChildren<QLineEdit*>())
            if (edit->objectName() != "COMlineEdit" && red_share(edit) > 0.05)
                names << edit->objectName();
        // Sorted, so the comparison with the expected names does not depend on the order in which
        // the children are found.
        names.sort();
        return names;
    }
    // Looked up by object name. It may be null, which status_shown allows for.
    QLabel* status() const { return app->findChild<QLabel*>("SettingsStatus"); }
    // The status must exist, be visible, and show at least one red pixel.
    bool status_shown() const { return status() && status()->isVisible() && red_share(status()) > 0; }
};

TEST_F(ApplySign, FieldThatDidNotTakeIsMarkedUntilTheNextApply)
{
    // The form's own look of a field comes back when the mark goes.
    QLineEdit* pan_sensitivity = app->findChild<QLineEdit*>("PanSensivityEdit");
    // A tooltip and style of the form's own. The end of each case checks that removing the mark
    // restores exactly these.
    pan_sensitivity->setToolTip("degrees per frame");
    pan_sensitivity->setStyleSheet("color: blue;");
    // Nothing is marked before the first apply.
    ASSERT_EQ(marked_fields(), QStringList());
    EXPECT_FALSE(status_shown());

    struct Case {
        const char* what;
        const char* field;
        const char* text;
        QStringList marked;
        const char* why;  // in the marked fields' tool tips
    };
    const Case cases[] = {
        {"decimal comma", "PanSensivityEdit", "0,5", {"PanSensivityEdit"}, "Pan sensitivity must be a number"},
        {"camera number", "CameraIDEdit", "one", {"CameraIDEdit"}, "Camera number must be a whole number"},
        {"empty limit", "MaxTiltlineEdit", "", {"MaxTiltlineEdit"}, "Tilt Max must be a whole number"},
        {"Min above Max",
         "MinPanlineEdit",
         "120",
         {"MaxPanlineEdit", "MinPanlineEdit"},
         "Pan Min (120) must not be above Pan Max (100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* field = app->findChild<QLineEdit*>(c.field);
        // The valid text, kept so it can be restored after the case.
        const QString good = field->text();
        field->setText(c.text);
        EXPECT_EQ(apply(), "can't update values\n");
        EXPECT_EQ(marked_fields(), c.marked);
        EXPECT_TRUE(field->toolTip().contains(c.why)) << field->toolTip().toStdString();
        EXPECT_TRUE(status_shown());
        EXPECT_FALSE(status()->text().isEmpty());

        // The next failure moves the mark to its own field.
        app->CameraIDEdit->setText("-");
        if (field != app->CameraIDEdit) {
            field->setText(good);
            EXPECT_EQ(apply(), "can't update values\n");
            EXPECT_EQ(marked_fields(), QStringList{"CameraIDEdit"});
        }
        // With every field valid again, the apply succeeds and clears every mark and the status
        // line.
        field->setText(good);
        app->CameraIDEdit->setText("0");
        EXPECT_EQ(apply(), "values updated\n");
        EXPECT_EQ(marked_fields(), QStringList());
        EXPECT_FALSE(status_shown());
        EXPECT_EQ(pan_sensitivity->toolTip(), "degrees per frame");
        EXPECT_EQ(pan_sensitivity->styleSheet(), "color: blue;");
    }
}

TEST_F(ApplySign, FileNotWrittenIsSaidInThePanelWithoutCoveringIt)
{
    // A directory in place of init.pkl makes only the save fail.
    ASSERT_TRUE(QFile::remove(work.path("init.pkl")));
    ASSERT_TRUE(QDir(work.path("")).mkdir("init.pkl"));
    app->MinPanlineEdit->setText("60");
    EXPECT_EQ(apply(), "can't update values\n");
    EXPECT_EQ(app->min_pan, 60);  // in use, though not saved
    // No field is marked, because every field parsed; only saving failed.
    EXPECT_EQ(marked_fields(), QStringList());
    ASSERT_TRUE(status_shown());
    EXPECT_TRUE(status()->text().contains("not saved")) << status()->text().toStdString();
    // The status tooltip says that the values took effect even though they were not saved.
    EXPECT_TRUE(status()->toolTip().contains("took effect")) << status()->toolTip().toStdString();

    // Inside the window, under the Update button, over no other widget.
    const QRect line(status()->mapTo(app.get(), QPoint(0, 0)), status()->size());
    EXPECT_TRUE(app->rect().contains(line));
    // The status line starts below the top of the Update button.
    EXPECT_GT(line.top(), app->UpdateButton->mapTo(app.get(), QPoint(0, 0)).y());
    // Only the direct children of app->ui, other than the status line itself, are checked for
    // overlap.
    for (QWidget* other : app->ui->findChildren<QWidget*>()) {
        if (other == status() || other->parentWidget() != app->ui)
            continue;
        const QRect place(other->mapTo(app.get(), QPoint(0, 0)), other->size());
        EXPECT_FALSE(place.intersects(line)) << other->objectName().toStdString();
    }

    // With the directory gone, the next apply saves and hides the status line.
    ASSERT_TRUE(QDir(work.path("")).rmdir("init.pkl"));
    EXPECT_EQ(apply(), "values updated\n");
    EXPECT_FALSE(status_shown());
}

}  // namespace
