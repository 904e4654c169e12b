// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's signs: changes waiting for Update are tinted and named on the
// Update button until an apply takes them, and the fields the chosen
// profile does not use are disabled, saying why.
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "app/panel_changes.h"
#include "app/profile_fields.h"
#include "app_fixture.h"
#include "panel_tint.h"

using namespace zarvo_test;

// Lists of names as the failures print them.
static void PrintTo(const QStringList& names, std::ostream* os) { *os << '{' << names.join(", ").toStdString() << '}'; }

namespace {

const QString kWaiting = "Update (changes waiting)";

class PanelSigns : public ::testing::Test {
protected:
    void SetUp() override { app = start_app(rig); }

    template <class W>
    W* widget(const char* name) const
    {
        W* found = app->find_widget<W>(name);
        EXPECT_NE(found, nullptr) << "the form has no " << name;
        return found;
    }
    QString caption() const { return app->UpdateButton->text(); }
    bool tinted(QWidget* field) const { return warm_share(field->grab().toImage()) > kTintedShare; }
    std::string apply() { return apply_panel(*app); }
    // The fields shown tinted, by object name.
    QStringList tinted_fields() const
    {
        QStringList names;
        for (QWidget* w : app->findChildren<QWidget*>())
            if (!w->objectName().isEmpty() &&
                (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w)) &&
                tinted(w))
                names << w->objectName();
        names.sort();
        return names;
    }

    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;
};

TEST_F(PanelSigns, EachKindOfFieldWaitsUntilTheApplyTakesIt)
{
    struct Case {
        const char* field;
        std::function<void(QWidget*)> change;
        std::function<void(QWidget*)> undo;
    };
    const auto text = [](const char* value) {
        return [value](QWidget* w) { static_cast<QLineEdit*>(w)->setText(value); };
    };
    const auto choice = [](const char* value) {
        return [value](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentText(value); };
    };
    const auto toggle = [](QWidget* w) { static_cast<QCheckBox*>(w)->toggle(); };
    const Case cases[] = {
        {"MinTiltlineEdit", text("30"), text("22")},
        {"PanSensivityEdit", text("1.5"), text("1.0")},
        {"InvertPan_checkbox", toggle, toggle},
        {"LED_checkbox", toggle, toggle},
        {"TrackingProfileCombo", choice("Smooth"), choice("Classic")},
        // Fields beyond the tracker's own, whether or not anything binds them yet.
        {"FieldOfViewEdit", text("75"), text("60")},
        {"SpeedCombo", choice("Slow"), choice("Fast")},
    };
    ASSERT_EQ(caption(), "Update");
    ASSERT_EQ(tinted_fields(), QStringList());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QWidget* field = widget<QWidget>(c.field);
        ASSERT_NE(field, nullptr);
        c.change(field);
        EXPECT_EQ(caption(), kWaiting);
        EXPECT_EQ(tinted_fields(), QStringList{c.field});
        // Edited back to what is applied, it waits no more.
        c.undo(field);
        EXPECT_EQ(caption(), "Update");
        EXPECT_EQ(tinted_fields(), QStringList());
        c.change(field);
        EXPECT_EQ(apply(), "values updated\n");
        EXPECT_EQ(caption(), "Update");
        EXPECT_EQ(tinted_fields(), QStringList());
        // What is applied now is the new value: the old one waits.
        c.undo(field);
        EXPECT_EQ(tinted_fields(), QStringList{c.field});
        EXPECT_EQ(apply(), "values updated\n");
    }
}

TEST_F(PanelSigns, ReturnInAFieldAppliesAndTheSignGoes)
{
    app->MaxPanlineEdit->selectAll();
    QTest::keyClicks(app->MaxPanlineEdit, "120");
    app->InvertTilt_checkbox->setChecked(true);
    EXPECT_EQ(caption(), kWaiting);
    EXPECT_EQ(tinted_fields(), (QStringList{"InvertTilt_checkbox", "MaxPanlineEdit"}));
    QTest::keyClick(app->MaxPanlineEdit, Qt::Key_Return);
    EXPECT_EQ(app->max_pan, 120);
    EXPECT_TRUE(app->InvertTilt);
    EXPECT_EQ(caption(), "Update");
    EXPECT_EQ(tinted_fields(), QStringList());
}

// An apply that stops part-way took not all: every change since the last
// whole apply still waits, the turned-away field marked red over its tint,
// until an apply takes them all.
TEST_F(PanelSigns, AFailedApplyLeavesTheChangesWaiting)
{
    app->MinTiltlineEdit->setText("30");
    app->PanSensivityEdit->setText("0,5");
    EXPECT_EQ(apply(), "can't update values\n");
    EXPECT_EQ(caption(), kWaiting);
    EXPECT_EQ(tinted_fields(), QStringList{"MinTiltlineEdit"}) << "the red mark shows over the tint";
    EXPECT_FALSE(app->PanSensivityEdit->styleSheet().isEmpty());
    app->PanSensivityEdit->setText("0.5");
    EXPECT_EQ(caption(), kWaiting);
    EXPECT_EQ(apply(), "values updated\n");
    EXPECT_EQ(caption(), "Update");
    EXPECT_EQ(tinted_fields(), QStringList());
    EXPECT_EQ(app->min_tilt, 30);
}

// Taken but not written to the file: nothing waits for Update any more.
TEST_F(PanelSigns, SettingsTakenButNotSavedWaitNoMore)
{
    ASSERT_TRUE(QFile::remove(work.path("init.pkl")));
    ASSERT_TRUE(QDir(work.path("")).mkdir("init.pkl"));
    app->MinPanlineEdit->setText("60");
    EXPECT_EQ(apply(), "can't update values\n");
    EXPECT_EQ(app->min_pan, 60);
    EXPECT_EQ(caption(), "Update");
}

TEST_F(PanelSigns, ThePortAndTheManualSwitchNeverWait)
{
    app->COMlineEdit->setText("/dev/ttyUSB3");
    app->Manual_checkbox->setChecked(true);
    EXPECT_EQ(caption(), "Update");
    EXPECT_EQ(tinted_fields(), QStringList());
}

// The start's own load and apply are what later changes are compared with;
// a calibration's results, filled into the fields, wait for Update.
TEST_F(PanelSigns, WhatTheStartLoadedDoesNotWaitAndWhatCalibrateFillsDoes)
{
    app->MinTiltlineEdit->setText("35");
    app->TrackingProfileCombo->setCurrentText("Smooth");
    app->FieldOfViewEdit->setText("72");
    ASSERT_EQ(apply(), "values updated\n");
    app.reset();
    app = start_app(rig);
    ASSERT_EQ(app->MinTiltlineEdit->text(), "35");
    ASSERT_EQ(app->TrackingProfileCombo->currentText(), "Smooth");
    EXPECT_EQ(caption(), "Update");
    EXPECT_EQ(tinted_fields(), QStringList());

    // As Calibrate fills them: the sensitivities too, though Smooth has
    // them disabled; Update takes them all.
    app->FieldOfViewEdit->setText("58.5");
    app->PanSensivityEdit->setText("0.812");
    app->TiltSensivityEdit->setText("0.790");
    EXPECT_FALSE(app->PanSensivityEdit->isEnabled());
    EXPECT_EQ(caption(), kWaiting);
    EXPECT_EQ(tinted_fields(), (QStringList{"FieldOfViewEdit", "PanSensivityEdit", "TiltSensivityEdit"}));
    EXPECT_EQ(apply(), "values updated\n");
    EXPECT_EQ(app->PanSensivity, 0.812);
    EXPECT_EQ(app->TiltSensivity, 0.79);
    EXPECT_EQ(app->field_of_view(), 58.5);
    EXPECT_EQ(caption(), "Update");
}

TEST_F(PanelSigns, TheFieldsOwnLookComesBackWhenTheTintGoes)
{
    QPalette own = app->CameraIDEdit->palette();
    own.setColor(QPalette::Base, QColor(200, 220, 255));
    app->CameraIDEdit->setPalette(own);
    app->LED_checkbox->setAutoFillBackground(false);
    app->CameraIDEdit->setText("2");
    app->LED_checkbox->toggle();
    EXPECT_EQ(tinted_fields(), (QStringList{"CameraIDEdit", "LED_checkbox"}));
    app->CameraIDEdit->setText("0");
    app->LED_checkbox->toggle();
    EXPECT_EQ(tinted_fields(), QStringList());
    EXPECT_EQ(app->CameraIDEdit->palette().color(QPalette::Base), QColor(200, 220, 255));
    EXPECT_TRUE(app->CameraIDEdit->testAttribute(Qt::WA_SetPalette));
    EXPECT_FALSE(app->LED_checkbox->testAttribute(Qt::WA_SetPalette)) << "it had none of its own";
    EXPECT_FALSE(app->LED_checkbox->autoFillBackground());
}

// --- Only what applies is editable ----------------------------------------

// Which of the fields one profile uses are editable, with their captions.
QStringList editable(const App& app, ProfileFields::Profile profile)
{
    QStringList names;
    for (const ProfileFields::OnlyFor& only : ProfileFields::fields_only_for()) {
        if (only.profile != profile)
            continue;
        QWidget* field = app.find_widget<QWidget>(only.name);
        if (!field)
            continue;
        if (field->isEnabled())
            names << only.name;
        for (QLabel* label : app.findChildren<QLabel*>())
            if (label->buddy() == field && label->isEnabled())
                names << label->objectName();
    }
    return names;
}

TEST_F(PanelSigns, TheProfileChosenInThePanelDecidesWhatIsEditable)
{
    using P = ProfileFields::Profile;
    const QStringList classic{"TiltSensivityEdit", "PanSensivityEdit"};
    const QStringList smooth{"FinderCombo",    "FinderCaption",   "FramingCombo",       "FramingCaption",
                             "SpeedCombo",     "SpeedCaption",    "AfterLossCombo",     "AfterLossCaption",
                             "SetHomeButton",  "CameraDelayEdit", "CameraDelayCaption", "ServoLagEdit",
                             "ServoLagCaption"};
    EXPECT_EQ(editable(*app, P::Classic), classic);
    EXPECT_EQ(editable(*app, P::Smooth), QStringList());
    // Chosen, not yet applied: Smooth's fields can be set before the Update
    // that takes them all.
    app->TrackingProfileCombo->setCurrentText("Smooth");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Classic);
    EXPECT_EQ(editable(*app, P::Classic), QStringList());
    EXPECT_EQ(editable(*app, P::Smooth), smooth);
    // The fields every profile uses stay as they are.
    for (QWidget* field : {static_cast<QWidget*>(app->FieldOfViewEdit), static_cast<QWidget*>(app->MinPanlineEdit),
                           static_cast<QWidget*>(app->InvertTilt_checkbox)})
        EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
    app->TrackingProfileCombo->setCurrentText("Classic");
    EXPECT_EQ(editable(*app, P::Classic), classic);
    EXPECT_EQ(editable(*app, P::Smooth), QStringList());
}

TEST_F(PanelSigns, ADisabledFieldSaysWhyAndKeepsItsOwnTip)
{
    QComboBox* speed = widget<QComboBox>("SpeedCombo");
    ASSERT_NE(speed, nullptr);
    speed->setToolTip("Slow 60, Normal 120, Fast 240 degrees a second");
    ASSERT_FALSE(speed->isEnabled());
    const auto tip_over = [](QWidget* w) {
        QToolTip::hideText();
        QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w, &ask);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip_over(speed), ProfileFields::reason(ProfileFields::Profile::Smooth) +
                                   "\n\nSlow 60, Normal 120, Fast 240 degrees a second");
    EXPECT_EQ(tip_over(widget<QLabel>("SpeedCaption")), ProfileFields::reason(ProfileFields::Profile::Smooth));
    EXPECT_EQ(speed->toolTip(), "Slow 60, Normal 120, Fast 240 degrees a second");

    app->TrackingProfileCombo->setCurrentText("Smooth");
    EXPECT_EQ(tip_over(speed), "Slow 60, Normal 120, Fast 240 degrees a second");
    EXPECT_EQ(tip_over(app->TiltSensivityEdit), ProfileFields::reason(ProfileFields::Profile::Classic));
    QToolTip::hideText();
}

// A field an apply turned away can still be mended under a profile that
// does not use it; once an apply takes it, it is disabled like the others.
TEST_F(PanelSigns, AFieldTheApplyTurnedAwayStaysEditableUntilTaken)
{
    app->TiltSensivityEdit->setText("fast");
    app->TrackingProfileCombo->setCurrentText("Smooth");
    EXPECT_FALSE(app->TiltSensivityEdit->isEnabled());
    EXPECT_EQ(apply(), "can't update values\n");
    EXPECT_TRUE(app->TiltSensivityEdit->isEnabled());
    EXPECT_FALSE(app->PanSensivityEdit->isEnabled());
    app->TiltSensivityEdit->setText("2");
    EXPECT_EQ(apply(), "values updated\n");
    EXPECT_EQ(app->TiltSensivity, 2);
    EXPECT_FALSE(app->TiltSensivityEdit->isEnabled());
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
}

TEST(PanelSignsForm, AFieldTheFormDisablesStaysDisabledUnderItsProfile)
{
    WorkDir work;
    const QString form = work.path("tracking.ui");
    QString text = QString::fromUtf8(file_bytes_at(form));
    const QString button = "<widget class=\"QPushButton\" name=\"SetHomeButton\">";
    ASSERT_EQ(text.count(button), 1);
    text.replace(button, button + "<property name=\"enabled\"><bool>false</bool></property>");
    ASSERT_NO_FATAL_FAILURE(write_file_at(form, text.toUtf8().toStdString()));
    write_file_at(work.path("tracking.conf"), "profile=Smooth\nfield_of_view=60\n");

    CoutCapture quiet;
    Rig rig;
    auto app = start_app(rig);
    EXPECT_FALSE(app->find_widget<QPushButton>("SetHomeButton")->isEnabled());
    EXPECT_TRUE(app->find_widget<QComboBox>("SpeedCombo")->isEnabled());
    EXPECT_FALSE(app->TiltSensivityEdit->isEnabled()) << "the start's Smooth from the profile file";
    app->TrackingProfileCombo->setCurrentText("Classic");
    app->TrackingProfileCombo->setCurrentText("Smooth");
    EXPECT_FALSE(app->find_widget<QPushButton>("SetHomeButton")->isEnabled());
}

// The rules on a form of their own: the profile list, a field of each
// profile with its caption, and a field every profile uses.
class ProfileRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        choice = new QComboBox(&form);
        choice->addItems({"Classic", "Smooth"});
        home = new QPushButton(&form);
        home->setObjectName("SetHomeButton");
        gain = new QLineEdit(&form);
        gain->setObjectName("PanSensivityEdit");
        caption = new QLabel("Sensitivity", &form);
        caption->setBuddy(gain);
        limit = new QLineEdit(&form);
        limit->setObjectName("MinPanlineEdit");
    }
    // Which of the four take input.
    QStringList enabled() const
    {
        QStringList names;
        for (QWidget* w : {static_cast<QWidget*>(home), static_cast<QWidget*>(gain), static_cast<QWidget*>(caption),
                           static_cast<QWidget*>(limit)})
            if (w->isEnabled())
                names << (w == caption ? "caption" : w->objectName());
        return names;
    }

    QWidget form;
    QComboBox* choice;
    QPushButton* home;
    QLineEdit* gain;
    QLabel* caption;
    QLineEdit* limit;
};

// Code that disables a field for a reason of its own (no board to ask for
// the angles) keeps it so under every profile; its wish holds once the
// profile lets the field be used.
TEST_F(ProfileRules, AFieldsOwnStateOutlastsTheProfile)
{
    ProfileFields rules(&form, choice, {}, &form);
    EXPECT_EQ(enabled(), (QStringList{"PanSensivityEdit", "caption", "MinPanlineEdit"}));
    rules.set_own_enabled(home, false);
    choice->setCurrentText("Smooth");
    EXPECT_EQ(enabled(), QStringList{"MinPanlineEdit"});
    rules.set_own_enabled(home, true);
    EXPECT_EQ(enabled(), (QStringList{"SetHomeButton", "MinPanlineEdit"}));
    choice->setCurrentText("Classic");
    EXPECT_EQ(enabled(), (QStringList{"PanSensivityEdit", "caption", "MinPanlineEdit"}));
    // One these rules do not cover is just set.
    rules.set_own_enabled(limit, false);
    EXPECT_FALSE(limit->isEnabled());
}

TEST_F(ProfileRules, AFieldHeldOpenStaysEditableWithItsCaption)
{
    bool hold = true;
    ProfileFields rules(
        &form, choice, [&](const QWidget* field) { return hold && field == gain; }, &form);
    choice->setCurrentText("Smooth");
    EXPECT_EQ(enabled(), (QStringList{"SetHomeButton", "PanSensivityEdit", "caption", "MinPanlineEdit"}));
    hold = false;
    rules.refresh();
    EXPECT_EQ(enabled(), (QStringList{"SetHomeButton", "MinPanlineEdit"}));
}

}  // namespace
