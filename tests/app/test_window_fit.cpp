// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a virtual X server of a given size and font (ctest runs
// this program on 1920x1080 and 1366x768, at the usual font and at one and a
// half times it, QT_FONT_DPI=144): where the screen has room, every named
// widget of the form lies whole inside the visible window, none clipped by
// the viewport of a scrolling area, also while every kind of message stands
// in the message area; where it has not, the window keeps to the screen and
// the picture to its corner. A tip stays on the screen. With
// ZARVO_WINDOW_SHOTS set to a folder, the window is saved there as a picture
// (docs/window.md names the command).
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "app_fixture.h"
#include "x_display.h"

using namespace zarvo_test;

namespace {

const QRect kPicture(0, 0, 960, 540);

// The part of `widget` that shows: its rectangle in the window's
// coordinates, cut by each widget that holds it (a scrolling area's
// viewport among them) and by the window.
QRect visible_part(const QWidget* widget, const QWidget* window)
{
    QRect part(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
        const QPoint at = holder == window ? QPoint(0, 0) : holder->mapTo(window, QPoint(0, 0));
        part &= QRect(at, holder->size());
        if (holder == window)
            break;
    }
    return part;
}

// The form's named widgets that show, but for the parts Qt's own widgets
// are made of.
std::vector<QWidget*> named_widgets(const App& app)
{
    std::vector<QWidget*> found;
    for (QWidget* widget : app.ui->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith("qt_") || !widget->isVisibleTo(app.ui))
            continue;
        found.push_back(widget);
    }
    return found;
}

// The tip Qt shows, if one is up.
QWidget* shown_tip()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    return nullptr;
}

// The font's dots per inch, as ctest sets them (QT_FONT_DPI); 96 otherwise.
int font_dpi()
{
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    return dpi > 0 ? dpi : 96;
}

class WindowFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        ASSERT_TRUE(work.ready());
        app = start_app(rig);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        settle();
        screen = app->screen()->availableGeometry();
        // The usual font on a screen of at least 1366x768, and the larger
        // one on a screen of 1920x1080, leave room for the whole window.
        const double font_scale = font_dpi() / 96.0;
        has_room = (font_scale < 1.2 && screen.width() >= 1366 && screen.height() >= 768) ||
                   (screen.width() >= 1920 && screen.height() >= 1080);
    }

    // Lets posted layout requests and the window's fit run.
    static void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    // Each kind of message, as long as such a message gets: a failed
    // Connect's, Calibrate's longest refusal, a failed apply's.
    void show_message_of(WindowMessage kind)
    {
        switch (kind) {
        case WindowMessage::Connect:
            app->COMlineEdit->setText("/dev/zarvo-no-such-port");
            app->connect();
            break;
        case WindowMessage::Calibrate:
            app->show_message(WindowMessage::Calibrate,
                              "Calibration refused. The servos are swapped: a pan move shifted the picture up or down "
                              "rather than sideways. Plug the pan servo into the pan socket and the tilt servo into "
                              "the tilt socket, then press Calibrate again.");
            break;
        case WindowMessage::Apply:
            app->TiltSensivityEdit->setText("0,5");
            app->update_angles();
            break;
        }
        settle();
        ASSERT_FALSE(app->messages().message(kind).isEmpty());
    }

    // Every named widget lies whole in the window, and the window on the screen.
    void expect_all_in_view(const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_TRUE(screen.contains(app->frameGeometry()) || screen.contains(app->geometry()))
            << "window at " << app->x() << "," << app->y() << " " << app->width() << "x" << app->height()
            << " on a screen of " << screen.width() << "x" << screen.height();
        for (const QWidget* widget : named_widgets(*app)) {
            const QRect whole(widget->mapTo(app.get(), QPoint(0, 0)), widget->size());
            EXPECT_EQ(visible_part(widget, app.get()), whole)
                << widget->objectName().toStdString() << " " << whole.width() << "x" << whole.height() << " at "
                << whole.x() << "," << whole.y() << " is cut in a window of " << app->width() << "x" << app->height();
        }
        for (const QScrollArea* area : app->ui->findChildren<QScrollArea*>()) {
            EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << area->objectName().toStdString();
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << area->objectName().toStdString();
        }
    }

    void save_shot(const char* what)
    {
        const QString folder = qEnvironmentVariable("ZARVO_WINDOW_SHOTS");
        if (folder.isEmpty())
            return;
        QString name = QString("%1/window-%2dpi-%3x%4-%5.png")
                           .arg(folder)
                           .arg(font_dpi())
                           .arg(screen.width())
                           .arg(screen.height());
        name = name.arg(what);
        EXPECT_TRUE(app->grab().save(name)) << name.toStdString();
    }

    // The form's own size, its root widget's geometry in tracking.ui.
    QSize form_size() const
    {
        const QString form = QString::fromUtf8(file_bytes_at(work.path("tracking.ui")));
        const QRegularExpression root(R"(<widget class="QWidget" name="Tracking">\s*<property name="geometry">)"
                                      R"(<rect><x>0</x><y>0</y><width>(\d+)</width><height>(\d+)</height>)");
        const QRegularExpressionMatch size = root.match(form);
        return size.hasMatch() ? QSize(size.captured(1).toInt(), size.captured(2).toInt()) : QSize();
    }

    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;
    QRect screen;
    bool has_room = false;
};

TEST_F(WindowFit, EveryWidgetOfThePanelInViewWhereTheScreenHasRoom)
{
    EXPECT_EQ(QRect(app->label->mapTo(app.get(), QPoint(0, 0)), app->label->size()), kPicture);
    EXPECT_EQ(app->ui->geometry(), app->rect());
    save_shot("start");
    if (!has_room) {
        // The window keeps to the screen, as far as the form's own size
        // (its start size) lets it (Qt 6 counts QT_FONT_DPI=144 as a
        // screen of 1.5 times fewer pixels, smaller than the form); the
        // areas beside and under the picture scroll.
        const QSize form = form_size();
        ASSERT_TRUE(form.isValid());
        EXPECT_LE(app->width(), std::max(screen.width(), form.width()));
        EXPECT_LE(app->height(), std::max(screen.height(), form.height()));
        return;
    }
    expect_all_in_view("at start");
    const QSize at_start = app->size();
    auto* dismiss = app->findChild<QPushButton*>("DismissButton");
    ASSERT_NE(dismiss, nullptr);
    for (const WindowMessage kind : {WindowMessage::Connect, WindowMessage::Calibrate, WindowMessage::Apply}) {
        show_message_of(kind);
        expect_all_in_view(("with the message of kind " + std::to_string(int(kind))).c_str());
        // Once it is gone the window gives the room back.
        QTest::mouseClick(dismiss, Qt::LeftButton);
        settle();
        EXPECT_EQ(app->size(), at_start);
    }
    if (screen.height() >= 1080) {
        // All three at once, where the screen is tall enough for them.
        for (const WindowMessage kind : {WindowMessage::Connect, WindowMessage::Calibrate, WindowMessage::Apply})
            show_message_of(kind);
        save_shot("messages");
        expect_all_in_view("with every message");
    }
    EXPECT_EQ(QRect(app->label->mapTo(app.get(), QPoint(0, 0)), app->label->size()), kPicture);
}

// Too many messages for a small screen: the area under the picture scrolls,
// the panel beside it still shows whole, and the window keeps to the screen.
TEST_F(WindowFit, OnlyTheAreaThatLacksRoomScrolls)
{
    if (!has_room || screen.height() >= 1080)
        GTEST_SKIP() << "for a screen that holds the window, but not with three messages under the picture";
    for (const WindowMessage kind : {WindowMessage::Connect, WindowMessage::Calibrate, WindowMessage::Apply})
        show_message_of(kind);
    save_shot("messages");
    EXPECT_LE(app->height(), screen.height());
    auto* panel = app->findChild<QScrollArea*>("PanelScroll");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->verticalScrollBar()->isVisible());
    for (const char* name : {"LimitsGroup", "TrackingGroup", "CameraGroup", "UpdateButton"}) {
        const QWidget* widget = app->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(visible_part(widget, app.get()), QRect(widget->mapTo(app.get(), QPoint(0, 0)), widget->size()))
            << name;
    }
}

// Connect's outcome is the label's own text on one line, never broken
// inside the port's name, beside the reason under it; the longest port
// names there are (a board's name under /dev/serial/by-id) included.
TEST_F(WindowFit, ConnectOutcomeStaysOnOneLine)
{
    const QString by_id = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1D1-if00";
    for (const QString& port : {QString("/dev/ttyACM0"), by_id}) {
        SCOPED_TRACE(port.toStdString());
        app->COMlineEdit->setText(port);
        app->connect();
        settle();
        QLabel* label = app->COMConnectLabel;
        EXPECT_FALSE(label->wordWrap());
        EXPECT_TRUE(label->text().startsWith(".................... Cant connect to port : "));
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        if (has_room) {
            EXPECT_EQ(visible_part(label, app.get()), QRect(label->mapTo(app.get(), QPoint(0, 0)), label->size()));
        }
        // The reason and the next step right under it.
        const QWidget* area = app->findChild<QWidget*>("MessageArea");
        ASSERT_NE(area, nullptr);
        EXPECT_LT(area->mapTo(app.get(), QPoint(0, 0)).y() - label->mapTo(app.get(), QPoint(0, label->height())).y(),
                  4 * label->fontMetrics().lineSpacing());
        EXPECT_FALSE(app->messages().message(WindowMessage::Connect).isEmpty());
    }
}

// A failed Connect's tip, the longest the window has, stays on the screen.
TEST_F(WindowFit, ConnectTipStaysOnTheScreen)
{
    app->COMlineEdit->setText("/dev/zarvo-no-such-port");
    app->connect();
    ASSERT_FALSE(app->COMConnectLabel->toolTip().isEmpty());
    // Asked for at the label's right end, as near the screen's edge as it goes.
    const QPoint at(app->COMConnectLabel->width() - 2, app->COMConnectLabel->height() / 2);
    QHelpEvent ask(QEvent::ToolTip, at, app->COMConnectLabel->mapToGlobal(at));
    QApplication::sendEvent(app->COMConnectLabel, &ask);
    ASSERT_TRUE(QTest::qWaitFor([] { return shown_tip() != nullptr; }, 3000));
    QWidget* tip = shown_tip();
    EXPECT_TRUE(app->screen()->geometry().contains(tip->geometry()))
        << "tip " << tip->width() << "x" << tip->height() << " at " << tip->x() << "," << tip->y();
    EXPECT_TRUE(QToolTip::text().contains("could not be opened")) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

}  // namespace
