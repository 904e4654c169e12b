// SPDX-License-Identifier: GPL-3.0-or-later
// Smooth's operator choices: their lines in the profile file, the face a
// click on the picture means, the status line's count of faces, and the
// window taking the panel's lists at Update, keeping them and the home in
// the profile file and reading them back at start.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "app/operator_choices.h"
#include "app/profile_file.h"
#include "app/status_text.h"
#include "app_fixture.h"
#include "work_dir.h"

using namespace zarvo_test;

namespace {

const std::string kSmooth72 = "profile=Smooth\nfield_of_view=72.5\n";

// The record kSmooth72 decodes to, with every operator choice left at its default, which is why
// encoding it gives back exactly those two lines.
panel::ProfileRecord smooth72()
{
    panel::ProfileRecord record;
    record.profile = "Smooth";
    record.field_of_view = 72.5;
    return record;
}

// --- The text ---------------------------------------------------------------

TEST(OperatorChoicesText, SetChoicesAreWrittenAndReadBackTheDefaultsAreNot)
{
    // Every choice is moved off its default, so each must appear in the text and survive the round
    // trip.
    panel::ProfileRecord set = smooth72();
    set.framing = "Head room";
    set.speed = "Slow";
    set.after_loss = "Go home";
    set.home_pan = 97;
    set.home_tilt = 84.5;
    // A whole number of degrees is written with one decimal, as home_pan=97.0 shows.
    const std::string text =
        kSmooth72 + "framing=Head room\nspeed=Slow\nafter_loss=Go home\nhome_pan=97.0\nhome_tilt=84.5\n";
    EXPECT_EQ(panel::encode_profile(set), text);
    EXPECT_EQ(panel::decode_profile(text), set);
    // A file from before them, or with only some: the defaults.
    EXPECT_EQ(panel::encode_profile(smooth72()), kSmooth72);
    EXPECT_EQ(panel::decode_profile(kSmooth72), smooth72());
    panel::ProfileRecord held = smooth72();
    held.after_loss = "Hold";
    // Decoding takes the key in any case, spaces around the "=", the value in any case and a CRLF
    // line end: "AFTER_LOSS = hold" reads as after_loss "Hold".
    EXPECT_EQ(panel::decode_profile(kSmooth72 + "AFTER_LOSS = hold\r\n"), held);
    // The ends of the home's range.
    const auto ends = panel::decode_profile(kSmooth72 + "home_pan=0\nhome_tilt=180\n");
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->home_pan, 0);
    EXPECT_EQ(ends->home_tilt, 180);
    struct Bad {
        const char* lines;
        const char* error;
    };
    // Each error is checked only by its start; the home_tilt cases give just the line and value,
    // so the wording after them may differ.
    for (const Bad& bad : {
             Bad{"framing=Left\n", "line 3: framing \"Left\" is not Centre or Head room"},
             Bad{"speed=Warp\n", "line 3: speed \"Warp\" is not Slow, Normal or Fast"},
             Bad{"after_loss=\n", "line 3: after_loss \"\" is not Roam, Go home or Hold"},
             Bad{"home_pan=181\n", "line 3: home_pan \"181\" is not a number of degrees from 0 to 180"},
             Bad{"home_tilt=-1\n", "line 3: home_tilt \"-1\""},
             Bad{"home_tilt=up\n", "line 3: home_tilt \"up\""},
             Bad{"speed=Slow\nspeed=Fast\n", "line 4: a second speed line"},
         }) {
        SCOPED_TRACE(bad.lines);
        // read_profile gives the error text as well as the record that decode_profile gives alone.
        const panel::ProfileRead read = panel::read_profile(kSmooth72 + bad.lines);
        EXPECT_FALSE(read.record);
        // rfind at position 0 returns 0 only when the error starts with the expected text.
        EXPECT_EQ(read.error.rfind(bad.error, 0), 0u) << read.error;
    }
}

TEST(OperatorChoicesText, RecordAndLawSettingsCarryTheSameChoices)
{
    panel::ProfileRecord record;
    record.framing = "Head room";
    record.speed = "Normal";
    record.after_loss = "Hold";
    record.home_pan = 70;
    record.home_tilt = 100;
    // The record's speed name becomes a cap through speed_cap_of, and into_record turns that cap
    // back into the same name, so the record survives the round trip whole, home_tilt included.
    const aim::SmoothSettings settings = operator_choices::with_record({}, record);
    EXPECT_EQ(settings.framing, aim::Framing::HeadRoom);
    EXPECT_EQ(settings.speed_cap, aim::speed_cap_of(aim::Speed::Normal));
    EXPECT_EQ(settings.after_loss, aim::AfterLoss::Hold);
    EXPECT_EQ(settings.home_pan, 70);
    panel::ProfileRecord back;
    operator_choices::into_record(settings, back);
    EXPECT_EQ(back, record);
    // The defaults are the law's own.
    const aim::SmoothSettings defaults = operator_choices::with_record({}, panel::ProfileRecord{});
    EXPECT_EQ(defaults.speed_cap, aim::SmoothSettings{}.speed_cap);
    EXPECT_EQ(defaults.framing, aim::SmoothSettings{}.framing);
    EXPECT_EQ(defaults.after_loss, aim::SmoothSettings{}.after_loss);
    EXPECT_EQ(operator_choices::speed_tip(aim::Speed::Slow).rfind("At most 30 degrees a second", 0), 0u);
}

// --- The face a click means -----------------------------------------------------

TEST(OperatorChoicesClick, AClickMeansTheFaceUnderItInTheFramesPixels)
{
    // Faces are in frame pixels and the click in the shown picture's. Face 2 (120..150, 110..140)
    // lies inside face 0 (100..180, 100..180).
    const cv::Size shown(960, 540);
    const std::vector<cv::Rect> faces{{100, 100, 80, 80}, {400, 200, 60, 60}, {120, 110, 30, 30}};
    struct Click {
        const char* what;
        double x, y;
        cv::Size frame;
        int face;
    };
    for (const Click& c : {
             Click{"on the second, same size", 430, 230, {960, 540}, 1},
             Click{"nowhere", 700, 50, {960, 540}, -1},
             Click{"the smaller of two that overlap", 130, 120, {960, 540}, 2},
             Click{"the larger, beside the smaller", 170, 170, {960, 540}, 0},
             // A 640 x 480 frame stretched to the picture: (645, 517) is (430, 459.6).
             Click{"a frame of another size", 645, 517, {640, 480}, -1},
             Click{"a frame of another size, on a face", 645, 270, {640, 480}, 1},
             Click{"just past the right edge", 460 * 1.5, 230, {640, 540}, -1},
             Click{"no frame yet", 430, 230, {0, 0}, -1},
         }) {
        // face_at scales the click by frame/shown, giving 1.5 and 1.125 for a 640x480 frame. So
        // (645, 270) becomes (430, 240), inside face 1, and a frame 640 wide puts x 690 at 460,
        // the right edge of face 1 (400 + 60), which counts as outside. An empty frame finds no
        // face (-1).
        EXPECT_EQ(operator_choices::face_at(c.x, c.y, shown, c.frame, faces), c.face) << c.what;
    }
}

// --- The status line's count ------------------------------------------------------

TEST(OperatorChoicesStatus, TrackingSaysHowManyFacesAreInView)
{
    // The count is named only when more than one face is in view, and only while tracking.
    status_text::Situation s;
    s.connected = true;
    s.aim = status_text::AimPhase::Tracking;
    EXPECT_EQ(status_text::state_name(s), "tracking");
    s.faces_in_view = 1;
    EXPECT_EQ(status_text::state_name(s), "tracking");
    s.faces_in_view = 2;
    EXPECT_EQ(status_text::state_name(s), "tracking 1 of 2");
    s.aim = status_text::AimPhase::Holding;
    EXPECT_EQ(status_text::state_name(s), "holding");
}

// --- The window -----------------------------------------------------------------

class OperatorChoices : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    // A missing list records a failure naming it, rather than stopping the test, and find_widget's
    // result is still returned.
    QComboBox* list(App& app, const char* name)
    {
        auto* combo = app.find_widget<QComboBox>(name);
        EXPECT_TRUE(combo) << name;
        return combo;
    }
};

TEST_F(OperatorChoices, UpdateTakesTheListsAndTheProfileFileKeepsThem)
{
    // A fresh start has the Fast speed and a cap of 240 degrees a second.
    auto app = start_app(rig);
    EXPECT_EQ(app->smooth_settings().speed_cap, 240);
    EXPECT_EQ(list(*app, "SpeedCombo")->currentText(), "Fast");
    // Each speed says what it means in its item's tip.
    EXPECT_TRUE(list(*app, "SpeedCombo")->itemData(1, Qt::ToolTipRole).toString().startsWith("At most 60 degrees"));
    app->TrackingProfileCombo->setCurrentText("Smooth");
    list(*app, "FramingCombo")->setCurrentText("Head room");
    list(*app, "SpeedCombo")->setCurrentText("Normal");
    list(*app, "AfterLossCombo")->setCurrentText("Go home");
    // Not before Update.
    EXPECT_EQ(app->smooth_settings().framing, aim::Framing::Centre);
    // apply_panel is the Update that takes the lists into the law and writes the profile file.
    apply_panel(*app);
    EXPECT_EQ(app->smooth_settings().framing, aim::Framing::HeadRoom);
    EXPECT_EQ(app->smooth_settings().speed_cap, 60);
    EXPECT_EQ(app->smooth_settings().after_loss, aim::AfterLoss::Home);
    EXPECT_TRUE(app->label->toolTip().contains("Click a face to follow it")) << app->label->toolTip().toStdString();
    // Only choices off their default are written; no home has been set, so no home lines appear,
    // and field_of_view is the panel's 60.
    EXPECT_EQ(file_bytes_at(work.path(App::kProfileFile)).toStdString(),
              "profile=Smooth\nfield_of_view=60.0\nframing=Head room\nspeed=Normal\nafter_loss=Go home\n");

    // Started again: the lists and the law as they were.
    app.reset();
    // The second start reads the same work directory's profile file, and the lists and the law
    // both come from it.
    auto again = start_app(rig);
    EXPECT_EQ(list(*again, "FramingCombo")->currentText(), "Head room");
    EXPECT_EQ(list(*again, "SpeedCombo")->currentText(), "Normal");
    EXPECT_EQ(list(*again, "AfterLossCombo")->currentText(), "Go home");
    EXPECT_EQ(again->smooth_settings().speed_cap, 60);
    EXPECT_EQ(again->smooth_settings().after_loss, aim::AfterLoss::Home);
}

TEST_F(OperatorChoices, TheHomeComesFromTheFileAndSetHomeWaitsForABoard)
{
    // Whole-degree home angles in the file are read as given.
    write_file_at(work.path(App::kProfileFile), kSmooth72 + "after_loss=Go home\nhome_pan=97\nhome_tilt=84\n");
    auto app = start_app(rig);
    EXPECT_EQ(app->smooth_settings().home_pan, 97);
    EXPECT_EQ(app->smooth_settings().home_tilt, 84);
    auto* set_home = app->find_widget<QPushButton>("SetHomeButton");
    ASSERT_TRUE(set_home);
    // No board, no angles it holds: said, and the home kept.
    set_home->click();
    // The refusal is shown in the message slot that Apply uses.
    EXPECT_TRUE(app->messages().message(WindowMessage::Apply).startsWith("Set home takes the angles"))
        << app->messages().message(WindowMessage::Apply).toStdString();
    EXPECT_EQ(app->smooth_settings().home_pan, 97);
    // The button's tip names the home it would replace.
    EXPECT_TRUE(set_home->toolTip().contains("pan 97, tilt 84")) << set_home->toolTip().toStdString();
    // An apply keeps the home, and the file keeps it.
    apply_panel(*app);
    EXPECT_EQ(app->smooth_settings().home_pan, 97);
    EXPECT_NE(file_bytes_at(work.path(App::kProfileFile)).toStdString().find("home_pan=97"), std::string::npos);
    // Classic: the picture's tip is Classic's own.
    app->TrackingProfileCombo->setCurrentText("Classic");
    apply_panel(*app);
    EXPECT_FALSE(app->label->toolTip().contains("Click")) << app->label->toolTip().toStdString();
}

}  // namespace
