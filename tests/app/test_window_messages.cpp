// SPDX-License-Identifier: GPL-3.0-or-later
// The messages that wait for an action, in a real window on a virtual X
// server, the camera and the mount the rig's: a failed Connect's reason and
// next step, Calibrate's outcome and refusal, and a failed apply each stand
// whole in the message area (wrapped, not cut, not scrolled away), outlast
// what does not settle them, and go with what does (the next Connect, Update
// or Calibrate, or Dismiss). The status line keeps the short state; the
// fields Calibrate filled in wait for Update; during a handshake nothing of
// the last attempt's failure shows.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include "app/outside_text.h"
#include "app/panel_changes.h"
#include "app_fixture.h"
#include "loop_driver.h"
#include "vision/opr.h"

using namespace zarvo_test;

namespace {

const char kNoPort[] = "/dev/zarvo-no-such-port";

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        ASSERT_TRUE(work.ready());
        photo = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty());
        if (opr::face_cascade.empty()) {
            ASSERT_TRUE(
                opr::load_face_cascade(std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml"));
        }
    }

    // The window on the rig (the camera as given, the person standing right
    // of and above the start), with the board simulator's port in its field
    // and the wrong direction for the rig's pan, not connected.
    void start(bool blank_wall = false)
    {
        rig_loop::Setup setup;
        setup.camera.blank_wall = blank_wall;
        setup.path.kind = rig::PathKind::Still;
        setup.path.start = {96, 86};
        setup.connect = false;
        std::string error;
        loop = std::make_unique<rig_loop::Loop>(setup, photo, &error);
        ASSERT_EQ(error, "");
        app = loop->app.get();
        app->InvertPan_checkbox->setChecked(true);
        app->UpdateButton->click();
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app));
        settle();
    }

    void connect_board()
    {
        app->COMlineEdit->setText(QString::fromStdString(loop->board->port()));
        QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
        ASSERT_TRUE(app->is_connected);
    }
    void fail_connect(const QString& port = kNoPort)
    {
        app->COMlineEdit->setText(port);
        QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
        ASSERT_FALSE(app->is_connected);
    }
    // Calibrate pressed, and passes until it has ended (at most `limit`).
    void calibrate(int limit = 600)
    {
        QTest::mouseClick(button("CalibrateButton"), Qt::LeftButton);
        for (int n = 0; n < limit && app->calibrating(); ++n)
            app->record_pass();
        ASSERT_FALSE(app->calibrating());
    }
    void fail_apply()
    {
        app->TiltSensivityEdit->setText("0,5");
        QTest::mouseClick(app->UpdateButton, Qt::LeftButton);
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            app->record_pass();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

    QPushButton* button(const char* name) const { return app->findChild<QPushButton*>(name); }
    QLabel* message_text() const { return app->findChild<QLabel*>("MessageText"); }
    QString message(WindowMessage kind) const { return app->messages().message(kind); }

    // The message of this kind stands whole in the area: all its text, in
    // the area's label, which shows whole in the window and is as tall as
    // its wrapped text needs; and the status line says less than it does.
    void expect_shown_whole(WindowMessage kind)
    {
        const QString text = message(kind);
        ASSERT_FALSE(text.isEmpty()) << "no message of kind " << int(kind);
        QLabel* label = message_text();
        ASSERT_NE(label, nullptr);
        settle();
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->text().contains(outside_text::shown_text(text))) << label->text().toStdString();
        EXPECT_TRUE(label->wordWrap());
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "cut: " << text.toStdString();
        const QRect whole(label->mapTo(app, QPoint(0, 0)), label->size());
        EXPECT_TRUE(app->rect().contains(whole));
        const auto* area = app->findChild<QScrollArea*>("BoardScroll");
        ASSERT_NE(area, nullptr);
        EXPECT_FALSE(area->verticalScrollBar()->isVisible());
        const QRect viewport(area->viewport()->mapTo(app, QPoint(0, 0)), area->viewport()->size());
        EXPECT_TRUE(viewport.contains(whole)) << "scrolled out of view";
        EXPECT_FALSE(app->StatusLine->text().contains(text)) << "the whole message on the status line";
    }

    WorkDir work;
    CoutCapture quiet;
    cv::Mat photo;
    std::unique_ptr<rig_loop::Loop> loop;
    App* app = nullptr;
};

// Each kind of message outlasts the actions that do not settle it, then
// goes with the one that does.
TEST_F(WindowMessages, EachStaysWholeUntilTheActionThatSettlesIt)
{
    ASSERT_NO_FATAL_FAILURE(start());

    // A failed Connect: its reason and next step, under the label's text,
    // through an Update, a Calibrate and many passes; gone with the next
    // Connect.
    fail_connect();
    EXPECT_EQ(app->COMConnectLabel->text(),
              ".................... Cant connect to port : " + QString(kNoPort) + " .....................");
    EXPECT_TRUE(message(WindowMessage::Connect).contains("There is no port of that name"));
    expect_shown_whole(WindowMessage::Connect);
    QTest::mouseClick(app->UpdateButton, Qt::LeftButton);
    QTest::mouseClick(button("CalibrateButton"), Qt::LeftButton);  // not connected: refused at once
    passes(60);
    expect_shown_whole(WindowMessage::Connect);
    expect_shown_whole(WindowMessage::Calibrate);
    EXPECT_EQ(message(WindowMessage::Calibrate), "Calibrate needs the board: press Connect first.");
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibrate needs the board"))
        << app->StatusLine->text().toStdString();
    connect_board();
    EXPECT_TRUE(message(WindowMessage::Connect).isEmpty());
    // Calibrate's refusal waits for its own action.
    expect_shown_whole(WindowMessage::Calibrate);

    // A failed apply, through many passes; gone with the next Update that
    // takes.
    fail_apply();
    EXPECT_EQ(message(WindowMessage::Apply),
              "Tilt sensitivity must be a number, such as 0.5 or -2 (a point, not a comma).");
    expect_shown_whole(WindowMessage::Apply);
    // That Update settled Calibrate's outcome.
    EXPECT_TRUE(message(WindowMessage::Calibrate).isEmpty());
    passes(60);
    expect_shown_whole(WindowMessage::Apply);
    app->TiltSensivityEdit->setText("1");
    QTest::mouseClick(app->UpdateButton, Qt::LeftButton);
    EXPECT_TRUE(message(WindowMessage::Apply).isEmpty());
    EXPECT_EQ(message_text()->text(), "");
    EXPECT_FALSE(button("DismissButton")->isVisible());
}

// Calibrate's outcome stays, with the fields it filled in marked as its
// own (light blue, apart from the tint of a change typed in), through the passes that follow, until Update takes them;
// a refusal goes with the next Calibrate.
TEST_F(WindowMessages, CalibrateOutcomeAndItsFieldsStayUntilUpdate)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(connect_board());
    ASSERT_NO_FATAL_FAILURE(calibrate());
    const QString outcome = message(WindowMessage::Calibrate);
    ASSERT_TRUE(outcome.startsWith("Calibrated, press Update to apply: ")) << outcome.toStdString();
    EXPECT_EQ(app->status_state(), outcome);
    expect_shown_whole(WindowMessage::Calibrate);
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibrated, press Update to apply \xc2\xb7 "))
        << app->StatusLine->text().toStdString();
    // The rig turns pan the usual way: Calibrate unticked Invert, and
    // measured the sensitivities; each such field waits for Update.
    EXPECT_FALSE(app->InvertPan_checkbox->isChecked());
    const std::initializer_list<QWidget*> filled{app->InvertPan_checkbox, app->PanSensivityEdit,
                                                 app->TiltSensivityEdit};
    const QColor calibrated("#d6eaff");
    for (QWidget* field : filled)
        EXPECT_EQ(field->palette().color(QPalette::Base), calibrated) << field->objectName().toStdString();
    EXPECT_NE(app->MinPanlineEdit->palette().color(QPalette::Base), calibrated) << "a field Calibrate leaves alone";
    // Nothing but Update settles it: passes, a Connect click (connected
    // already).
    passes(90);
    QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
    expect_shown_whole(WindowMessage::Calibrate);
    EXPECT_EQ(app->PanSensivityEdit->palette().color(QPalette::Base), calibrated);

    QTest::mouseClick(app->UpdateButton, Qt::LeftButton);
    EXPECT_TRUE(message(WindowMessage::Calibrate).isEmpty());
    for (QWidget* field : filled) {
        EXPECT_NE(field->palette().color(QPalette::Base), calibrated) << field->objectName().toStdString();
        EXPECT_NE(field->palette().color(QPalette::Base), PanelChanges::kWaitingTint)
            << field->objectName().toStdString();
    }
}

TEST_F(WindowMessages, CalibrateRefusalStaysUntilTheNextCalibrate)
{
    ASSERT_NO_FATAL_FAILURE(start(/*blank_wall=*/true));
    ASSERT_NO_FATAL_FAILURE(connect_board());
    ASSERT_NO_FATAL_FAILURE(calibrate());
    const QString refusal = message(WindowMessage::Calibrate);
    ASSERT_TRUE(refusal.startsWith("Calibration refused. ")) << refusal.toStdString();
    expect_shown_whole(WindowMessage::Calibrate);
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibration refused \xc2\xb7 "))
        << app->StatusLine->text().toStdString();
    passes(60);
    expect_shown_whole(WindowMessage::Calibrate);
    // The next Calibrate takes it away as it starts.
    QTest::mouseClick(button("CalibrateButton"), Qt::LeftButton);
    EXPECT_TRUE(app->calibrating());
    EXPECT_TRUE(message(WindowMessage::Calibrate).isEmpty());
    QTest::mouseClick(button("CalibrateButton"), Qt::LeftButton);  // cancelled: a new outcome
    expect_shown_whole(WindowMessage::Calibrate);
    QTest::mouseClick(button("DismissButton"), Qt::LeftButton);
    EXPECT_TRUE(message(WindowMessage::Calibrate).isEmpty());
}

// The status line takes Calibrate's outcome back after a while, as ever;
// the message area keeps it.
TEST_F(WindowMessages, SlowCalibrateOutcomeOutlastsTheStatusLine)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QTest::mouseClick(button("CalibrateButton"), Qt::LeftButton);  // not connected
    EXPECT_TRUE(app->StatusLine->text().startsWith("Calibrate needs the board"));
    QTest::qWait(16000);
    passes(2);
    EXPECT_TRUE(app->StatusLine->text().startsWith("not connected")) << app->StatusLine->text().toStdString();
    expect_shown_whole(WindowMessage::Calibrate);
}

// While a handshake holds the window, the panel says it is connecting to
// the new port, and nothing of the failure before.
TEST_F(WindowMessages, HandshakeShowsNothingOfTheLastFailure)
{
    ASSERT_NO_FATAL_FAILURE(start());
    fail_connect();
    ASSERT_FALSE(message_text()->text().isEmpty());

    // What the panel holds when the status line is painted "connecting".
    struct Seen : QObject {
        App* app;
        QString label, tip, messages;
        bool painted = false;
        explicit Seen(App* a) : app(a) { app->StatusLine->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && app->StatusLine->text().startsWith("connecting") && !painted) {
                painted = true;
                label = app->COMConnectLabel->text();
                tip = app->COMConnectLabel->toolTip();
                messages = app->findChild<QLabel*>("MessageText")->text();
            }
            return false;
        }
    } seen(app);
    ASSERT_NO_FATAL_FAILURE(connect_board());
    ASSERT_TRUE(seen.painted);
    const QString port = QString::fromStdString(loop->board->port());
    EXPECT_EQ(seen.label, "Connecting to port : " + port + " ...");
    EXPECT_EQ(seen.tip, "");
    EXPECT_EQ(seen.messages, "");
    EXPECT_EQ(app->COMConnectLabel->text(),
              "..................... Connected to port : " + port + " ......................");
}

}  // namespace
