// Applying the settings panel and keeping it in the settings file.
#include <cmath>

#include <QCheckBox>
#include <QFileInfo>
#include <QDir>
#include <QLineEdit>
#include <QProcess>

#include "app_fixture.h"
#include "settings_file.h"

using namespace zarvo_test;

namespace {

class SettingsPanel : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;

    std::unique_ptr<App> start(std::string* console = nullptr)
    {
        CoutCapture out;
        auto app = std::make_unique<App>(rig.environment());
        if (console)
            *console = out.text();
        return app;
    }
    void write_file(const std::string& bytes)
    {
        QFile file(work.path("init.pkl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    QByteArray file_bytes()
    {
        QFile file(work.path("init.pkl"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The panel as the user sees it.
    static QStringList panel(const App& app)
    {
        return {app.COMlineEdit->text(),        app.MinTiltlineEdit->text(),
                app.MaxTiltlineEdit->text(),    app.TiltSensivityEdit->text(),
                app.InvertTilt_checkbox->isChecked() ? "inverted" : "straight",
                app.MinPanlineEdit->text(),     app.MaxPanlineEdit->text(),
                app.PanSensivityEdit->text(),
                app.InvertPan_checkbox->isChecked() ? "inverted" : "straight",
                app.CameraIDEdit->text(),
                app.LED_checkbox->isChecked() ? "light" : "dark"};
    }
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

TEST_F(SettingsPanel, LoadThenApplyGivesBackTheStoredValuesOfInvertedAxes)
{
    {
        auto app = start();
        type_panel(*app);
        CoutCapture out;
        app->update_angles();
        EXPECT_EQ(out.text(), "values updated\n");
        // Inverted: the min_ field holds the typed Max.
        EXPECT_EQ(app->min_tilt, 70);
        EXPECT_EQ(app->max_tilt, 30);
        EXPECT_EQ(app->min_pan, 170);
        EXPECT_EQ(app->max_pan, 10);
    }
    rig.log->opened.clear();
    std::string console;
    auto app = start(&console);
    EXPECT_EQ(console,
              "ard created\n"
              "['COM7', 70, 30, 1.5, True, 170, 10, -2.0, True, 3, False]\n"
              "values updated\n");
    EXPECT_EQ(panel(*app), (QStringList{"COM7", "30", "70", "1.5", "inverted", "10", "170",
                                        "-2.0", "inverted", "3", "dark"}));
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
    EXPECT_EQ(rig.log->opened, (std::vector<int>{0, 3}));
}

TEST_F(SettingsPanel, WriterProducesTheFileLayout)
{
    auto app = start();
    app->COMlineEdit->setText("COM3");
    app->PanSensivityEdit->setText("1.5");
    {
        CoutCapture quiet;
        app->update_angles();
    }
    const QByteArray expected = QByteArray::fromHex(
        "80035d7100285804000000434f4d3371014b164b50473ff000000000000089"
        "4b504b64473ff8000000000000894b0088652e");
    EXPECT_EQ(file_bytes().toHex(), expected.toHex());
}

// An apply stops at its first failing step and keeps what it assigned.
TEST_F(SettingsPanel, FailurePartWayKeepsWhatWasAssigned)
{
    struct Case {
        const char* what;
        QLineEdit* App::*field;
        bool flags, sensitivities, light, released, reopened, pan_limits;
    };
    const Case cases[] = {
        {"tilt sensitivity", &App::TiltSensivityEdit, true, false, false, false, false, false},
        {"camera number", &App::CameraIDEdit, true, true, true, true, false, false},
        {"max pan", &App::MinPanlineEdit /* typed Max of an inverted pan */, true, true, true,
         true, true, false},
        {"first tilt limit", &App::MinTiltlineEdit, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(work.path("init.pkl"));
        rig.log = std::make_shared<FakeCamera::Log>();
        auto app = start();
        const int opened_before = static_cast<int>(rig.log->opened.size());
        const int released_before = rig.log->releases;
        QFile::remove(work.path("init.pkl"));

        app->InvertPan_checkbox->setChecked(true);
        app->InvertTilt_checkbox->setChecked(true);
        app->TiltSensivityEdit->setText("0.5");
        app->PanSensivityEdit->setText("0.25");
        app->LED_checkbox->setChecked(false);
        app->CameraIDEdit->setText("2");
        app->MaxPanlineEdit->setText("120");
        (app.get()->*c.field)->setText("twelve");

        CoutCapture out;
        app->update_angles();
        EXPECT_EQ(out.text(), "can't update values\n");
        EXPECT_TRUE(app->InvertPan);
        EXPECT_TRUE(app->InvertTilt);
        EXPECT_EQ(app->TiltSensivity == 0.5, c.sensitivities);
        EXPECT_EQ(app->PanSensivity == 0.25, c.sensitivities);
        EXPECT_EQ(!app->LED_ON, c.light);
        EXPECT_EQ(rig.log->releases - released_before == 1, c.released);
        EXPECT_EQ(static_cast<int>(rig.log->opened.size()) - opened_before == 1, c.reopened);
        EXPECT_EQ(app->CameraID == 2, c.reopened);
        // Pan is inverted: min_pan takes the typed Max (120) once pan succeeded.
        EXPECT_EQ(app->min_pan == 120 && app->max_pan == 80, c.pan_limits);
        // The tilt limits never got that far; they keep their old order.
        EXPECT_EQ(app->min_tilt, 22);
        EXPECT_EQ(app->max_tilt, 80);
        EXPECT_FALSE(QFile::exists(work.path("init.pkl")));
    }
}

TEST_F(SettingsPanel, RejectedNumbersFailTheApply)
{
    auto app = start();
    const char* rejected[] = {"", " ", "1__0", "_1", "1_", "0x10", "1e3", "2147483648",
                              "-2147483649", "1.0", "inf", "٣", "1 2"};
    for (const char* text : rejected) {
        app->CameraIDEdit->setText(QString::fromUtf8(text));
        CoutCapture out;
        app->update_angles();
        EXPECT_EQ(out.text(), "can't update values\n") << "camera number '" << text << "'";
    }
    const char* rejected_reals[] = {"nan", "inf", "1e400", "1.2.3", "e5", ".", "1e", "--1"};
    app->CameraIDEdit->setText("0");
    for (const char* text : rejected_reals) {
        app->TiltSensivityEdit->setText(text);
        CoutCapture out;
        app->update_angles();
        EXPECT_EQ(out.text(), "can't update values\n") << "sensitivity '" << text << "'";
        EXPECT_TRUE(std::isfinite(app->TiltSensivity));
    }
}

TEST_F(SettingsPanel, TenItemFileFillsUpToTheCameraNumberAndPrintsNothing)
{
    std::vector<settings::Item> items = settings::record_items(settings::SettingsRecord{
        "COM5", 25, 75, 0.5, false, 60, 120, 2.0, false, 4, false});
    items.pop_back();
    write_file(settings::encode_list(items));
    std::string console;
    auto app = start(&console);
    EXPECT_EQ(console, "ard created\nvalues updated\n");
    EXPECT_EQ(panel(*app), (QStringList{"COM5", "25", "75", "0.5", "straight", "60", "120",
                                        "2.0", "straight", "4", "light"}));
}

TEST_F(SettingsPanel, DamagedOrHostileFileIsIgnoredSilently)
{
    std::string valid = settings::encode_record(settings::SettingsRecord{});
    const std::string cases[] = {
        "",
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        std::string("\x80\x03" "cos\nsystem\n(S'echo hi'\ntR."),
        std::string("\x80\x04\x95\xff\xff\xff\xff\xff\xff\xff\x7f", 11),
        std::string("\x80\x03]q\x00(X\xff\xff\xff\xff", 11),
        std::string(100000, '('),
        "not a settings file at all",
    };
    for (const std::string& bytes : cases) {
        write_file(bytes);
        std::string console;
        auto app = start(&console);
        EXPECT_EQ(console, "ard created\nvalues updated\n");
        EXPECT_EQ(app->COMlineEdit->text(), "/dev/ttyACM0");
        EXPECT_EQ(app->MaxPanlineEdit->text(), "100");
    }
}

TEST_F(SettingsPanel, WrongItemKindsStopTheFill)
{
    using settings::Item;
    auto text = [](const char* t) { return Item{Item::Kind::Text, t, 0, false}; };
    auto whole = [](const char* t) { return Item{Item::Kind::Whole, t, 0, false}; };
    auto truth = [](bool b) { return Item{Item::Kind::Truth, "", 0, b}; };
    auto real = [](double r) { return Item{Item::Kind::Real, "", r, false}; };

    // Item 0 not a text: nothing is filled.
    std::vector<Item> items{whole("5"),  whole("30"), whole("70"), real(0.5),
                            truth(true), whole("10"), whole("170"), real(2),
                            truth(true), whole("1"),  truth(false)};
    write_file(settings::encode_list(items));
    auto app = start();
    EXPECT_EQ(app->COMlineEdit->text(), "/dev/ttyACM0");
    EXPECT_EQ(app->MinTiltlineEdit->text(), "22");

    // Item 4 not a truth value: filled up to the tilt sensitivity. Any value
    // shows as its text, a huge whole number included.
    items[0] = text("COM2");
    items[1] = whole("123456789012345678901234567890");
    items[4] = whole("1");
    write_file(settings::encode_list(items));
    app = start();
    EXPECT_EQ(panel(*app), (QStringList{"COM2", "70", "123456789012345678901234567890", "0.5",
                                        "straight", "80", "100", "1.0", "straight", "0",
                                        "light"}));
}

TEST_F(SettingsPanel, UnwritableFileReportsFailureAfterApplyingEverything)
{
    auto app = start();
    ASSERT_TRUE(QFile::remove(work.path("init.pkl")));
    ASSERT_TRUE(QDir(work.path("")).mkdir("init.pkl"));  // nothing can be written there
    app->MinPanlineEdit->setText("60");
    app->MaxTiltlineEdit->setText("85");
    CoutCapture out;
    app->update_angles();
    EXPECT_EQ(out.text(), "can't update values\n");
    EXPECT_EQ(app->min_pan, 60);
    EXPECT_EQ(app->max_tilt, 85);
    EXPECT_TRUE(QFileInfo(work.path("init.pkl")).isDir());
}

TEST_F(SettingsPanel, ReplacingTheFileLeavesNoTemporaryBehind)
{
    auto app = start();
    const QByteArray before = file_bytes();
    app->COMlineEdit->setText("/dev/ttyUSB1");
    {
        CoutCapture quiet;
        app->update_angles();
    }
    EXPECT_NE(file_bytes(), before);
    EXPECT_EQ(QDir(work.path("")).entryList(QDir::Files),
              (QStringList{"init.pkl", "tracking.ui"}));
}

// Python's own pickle is the real peer: what it writes with any protocol
// from 2 to 5 loads into the panel as the program's own file does.
TEST_F(SettingsPanel, FilesWrittenByPythonLoadIntoThePanel)
{
    const QStringList expected{"COM9 é", "30", "70", "0.5", "inverted", "10", "170",
                               "2.0", "inverted", "1", "dark"};
    for (int protocol = 2; protocol <= 5; ++protocol) {
        SCOPED_TRACE(protocol);
        QFile::remove(work.path("init.pkl"));
        const QString script = QString(
            "import pickle\n"
            "with open('init.pkl', 'wb') as f:\n"
            "    pickle.dump(['COM9 \\u00e9', 70, 30, 0.5, True, 170, 10, 2.0, True, 1, False],"
            " f, protocol=%1)\n").arg(protocol);
        QProcess python;
        python.setWorkingDirectory(work.path(""));
        python.start("python3", {"-c", script});
        ASSERT_TRUE(python.waitForFinished(20000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

        std::string console;
        auto app = start(&console);
        EXPECT_EQ(panel(*app), expected);
        EXPECT_EQ(console,
                  "ard created\n"
                  "['COM9 é', 70, 30, 0.5, True, 170, 10, 2.0, True, 1, False]\n"
                  "values updated\n");
    }
}

}  // namespace
