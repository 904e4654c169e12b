// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's panel in a real window on a virtual X server, driven by
// real pointer and key events (xdotool): Disconnect and Connect again, to
// the same board and to another; changes tinted and named on the Update
// button until Update or Return takes them; and the fields the chosen
// profile does not use, disabled and saying why under the pointer.
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include "app/panel_changes.h"
#include "app/profile_fields.h"
#include "app_fixture.h"
#include "board_sim.h"
#include "panel_tint.h"
#include "x_display.h"

using namespace zarvo_test;

// Texts as the failures print them.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const QString kWaiting = "Update (changes waiting)";

class OperatorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "xdotool is missing";
        rig.frames->push_back(solid_frame(640, 480, cv::Scalar(90, 90, 90)));
        app = start_app(rig);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        window = QString::number(app->winId());
    }

    // The pointer onto the middle of `widget`, scrolled into view first.
    void point_at(QWidget* widget)
    {
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(up))
                scroll->ensureWidgetVisible(widget);
        QTest::qWait(50);
        // A move of its own even when the pointer is there already, so that
        // a tip comes as after any move; taken one by one, or the window
        // sees the two as none.
        const QPoint at = widget->mapTo(app.get(), widget->rect().center());
        for (const QPoint& to : {at + QPoint(2, 1), at}) {
            xdotool({"mousemove", "--window", window, QString::number(to.x()), QString::number(to.y())}, 15000);
            settle();
        }
    }
    void click(QWidget* widget)
    {
        point_at(widget);
        xdotool({"click", "1"}, 15000);
        settle();
    }
    void keys(const QStringList& names)
    {
        xdotool(QStringList{"key", "--clearmodifiers"} + names, 15000);
        settle();
    }
    // The tip that comes with the pointer resting on `widget`; empty when
    // none has come within 10 s.
    QString tip_resting_on(QWidget* widget)
    {
        QToolTip::hideText();
        point_at(widget);
        return eventually([] { return QToolTip::isVisible(); }) ? QToolTip::text() : QString();
    }
    // Replaces a line edit's text by typing, as a user does.
    void type_into(QLineEdit* field, const QString& text)
    {
        click(field);
        keys({"ctrl+a"});
        xdotool({"type", "--delay", "10", text}, 15000);
        settle();
    }
    // Lets the window take the events the X server has for it.
    static void settle() { QTest::qWait(150); }
    // Whether `done` holds within `ms`, the window taking its events meanwhile.
    static bool eventually(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

    // What the X server shows of `widget`.
    QImage on_screen(QWidget* widget) const
    {
        const QPoint at = widget->mapTo(app.get(), QPoint(0, 0));
        return app->screen()->grabWindow(app->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
    }
    // Whether the screen shows `widget` tinted, or not, once the window's
    // repaint has reached the X server (waiting up to 3 s for it).
    bool shows_tint(QWidget* widget, bool tinted) const
    {
        return QTest::qWaitFor([&] { return (warm_share(on_screen(widget)) > kTintedShare) == tinted; }, 3000);
    }
    QString status() const { return app->StatusLine ? app->StatusLine->text() : QString(); }

    WorkDir work{/*with_cascade=*/true};
    Rig rig;
    CoutCapture out;
    std::unique_ptr<App> app;
    QString window;
};

TEST_F(OperatorWindow, DisconnectThenConnectAgainToTheSameBoardAndToAnother)
{
    BoardSim first({"--ready-delay", "100", "--rate", "0"});
    BoardSim second({"--ready-delay", "100", "--rate", "0"});
    ASSERT_FALSE(first.port.isEmpty() || second.port.isEmpty()) << "a simulator did not start";
    QPushButton* disconnect = app->DisconnectButton;
    ASSERT_NE(disconnect, nullptr);
    EXPECT_FALSE(disconnect->isEnabled());

    type_into(app->COMlineEdit, first.port);
    click(app->ConnectButton);
    ASSERT_TRUE(eventually([&] { return app->is_connected; })) << out.text();
    EXPECT_TRUE(disconnect->isEnabled());
    for (int pass = 0; pass < 3; ++pass)
        app->record_pass();
    EXPECT_EQ(first.commands().size(), 3);

    // Clicked while the loop runs: taken between two passes.
    click(disconnect);
    EXPECT_TRUE(eventually([&] {
        app->record_pass();
        return !app->is_connected;
    }));
    EXPECT_FALSE(disconnect->isEnabled());
    EXPECT_TRUE(first.wait_for_log("closed\n")) << first.log().toStdString();
    EXPECT_TRUE(status().startsWith("not connected: disconnected")) << status().toStdString();
    EXPECT_TRUE(out.text().find("Disconnected from port : " + first.port.toStdString() + "\n") != std::string::npos)
        << out.text();
    const int sent = first.commands().size();
    app->record_pass();
    EXPECT_EQ(first.commands().size(), sent) << "a command after Disconnect";

    // The disabled button takes no click.
    out.clear();
    click(disconnect);
    app->record_pass();
    EXPECT_EQ(out.text(), "");

    // The same board again, then another.
    click(app->ConnectButton);
    ASSERT_TRUE(eventually([&] { return app->is_connected; })) << out.text();
    app->record_pass();
    EXPECT_EQ(first.commands().size(), sent + 1);
    click(disconnect);
    EXPECT_TRUE(eventually([&] {
        app->record_pass();
        return !app->is_connected;
    }));
    EXPECT_TRUE(first.wait_for_log("closed\n<90,90,0>\nclosed\n")) << first.log().toStdString();

    type_into(app->COMlineEdit, second.port);
    click(app->ConnectButton);
    ASSERT_TRUE(eventually([&] { return app->is_connected; })) << out.text();
    EXPECT_EQ(app->COMConnectLabel->text(),
              "..................... Connected to port : " + second.port + " ......................");
    app->record_pass();
    EXPECT_EQ(second.commands().size(), 1);
    EXPECT_EQ(first.commands().size(), sent + 1);
    EXPECT_TRUE(disconnect->isEnabled());
}

TEST_F(OperatorWindow, ChangesAreTintedAndNamedUntilUpdateOrReturnTakesThem)
{
    const auto caption_is = [&](const QString& caption) {
        return eventually([&] { return app->UpdateButton->text() == caption; });
    };
    ASSERT_EQ(app->UpdateButton->text(), "Update");
    QLineEdit* sensitivity = app->TiltSensivityEdit;
    ASSERT_TRUE(shows_tint(sensitivity, false));

    type_into(sensitivity, "1.5");
    EXPECT_TRUE(caption_is(kWaiting));
    EXPECT_TRUE(shows_tint(sensitivity, true));
    type_into(sensitivity, "1.0");  // back to what is applied
    EXPECT_TRUE(caption_is("Update"));
    EXPECT_TRUE(shows_tint(sensitivity, false));

    click(app->InvertPan_checkbox);
    EXPECT_TRUE(eventually([&] { return app->InvertPan_checkbox->isChecked(); }));
    EXPECT_TRUE(shows_tint(app->InvertPan_checkbox, true));
    type_into(app->MaxPanlineEdit, "95");
    EXPECT_TRUE(shows_tint(app->MaxPanlineEdit, true));
    keys({"Return"});
    EXPECT_TRUE(caption_is("Update"));
    EXPECT_EQ(app->max_pan, 80) << "inverted: the typed Max in min_pan's place";
    EXPECT_EQ(app->min_pan, 95);
    EXPECT_TRUE(shows_tint(app->MaxPanlineEdit, false));
    EXPECT_TRUE(shows_tint(app->InvertPan_checkbox, false));

    // A choice in a list: chosen with the keys, taken with the button.
    QComboBox* profile = app->TrackingProfileCombo;
    click(profile);
    keys({"Down", "Return"});
    ASSERT_TRUE(eventually([&] { return profile->currentText() == "Smooth"; }));
    EXPECT_TRUE(caption_is(kWaiting));
    EXPECT_TRUE(shows_tint(profile, true));
    click(app->UpdateButton);
    EXPECT_TRUE(caption_is("Update"));
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_TRUE(shows_tint(profile, false));
}

TEST_F(OperatorWindow, FieldsTheChosenProfileDoesNotUseAreDisabledAndSayWhy)
{
    QComboBox* speed = app->find_widget<QComboBox>("SpeedCombo");
    ASSERT_NE(speed, nullptr);
    const QString speed_text = speed->currentText();
    EXPECT_FALSE(speed->isEnabled());
    click(speed);
    keys({"Down", "Return"});
    QTest::qWait(300);
    EXPECT_EQ(speed->currentText(), speed_text) << "a disabled list took a choice";

    // Resting the pointer on it brings the reason.
    EXPECT_EQ(tip_resting_on(speed), ProfileFields::reason(ProfileFields::Profile::Smooth));

    // Smooth chosen: its fields take input, the sensitivities none.
    click(app->TrackingProfileCombo);
    keys({"Down", "Return"});
    ASSERT_TRUE(eventually([&] { return app->TrackingProfileCombo->currentText() == "Smooth"; }));
    EXPECT_TRUE(speed->isEnabled());
    click(speed);
    keys({"Up", "Return"});
    EXPECT_TRUE(eventually([&] { return speed->currentText() != speed_text; }));
    QLineEdit* sensitivity = app->PanSensivityEdit;
    EXPECT_FALSE(sensitivity->isEnabled());
    const QString typed = sensitivity->text();
    click(sensitivity);
    xdotool({"type", "--delay", "10", "9"}, 15000);
    QTest::qWait(300);
    EXPECT_EQ(sensitivity->text(), typed) << "a disabled field took a key";
    EXPECT_EQ(tip_resting_on(sensitivity), ProfileFields::reason(ProfileFields::Profile::Classic));
    QToolTip::hideText();
}

}  // namespace
