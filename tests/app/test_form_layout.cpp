// SPDX-License-Identifier: GPL-3.0-or-later
// The window's form laid out at the font Qt gives it on X and at one and a
// half times its size: no text cut, the picture 960 by 540 at the window's
// top-left corner and covered by nothing, every widget inside the window (or
// inside the panel's scrolling area), and the window no wider than 1280 at
// the usual font. At that font the widgets also stay where they are when the
// program changes their texts (Connect's outcome, Pause becoming Resume),
// since a pointer aimed at them must still find them. Run on a virtual X
// server: offscreen, Qt's own font is a third larger than on X.
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "app_fixture.h"
#include "board_sim.h"

using namespace zarvo_test;

namespace {

const QRect kPicture(0, 0, 960, 540);

// The widget's place in the window's coordinates.
QRect in_window(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// What the form's labels, check boxes and buttons need to show their whole
// text, and whether they have it; a word-wrapped label needs its longest word's
// width and the height its text takes at its width.
std::string cut_text(const QWidget* widget)
{
    QSize needed = widget->sizeHint();
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label && label->wordWrap())
        needed = QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
    if (needed.width() <= widget->width() && needed.height() <= widget->height())
        return {};
    return widget->objectName().toStdString() + " needs " + std::to_string(needed.width()) + "x" +
           std::to_string(needed.height()) + ", has " + std::to_string(widget->width()) + "x" +
           std::to_string(widget->height());
}

class FormLayout : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
    {
        default_font_ = QApplication::font();
        QFont font = default_font_;
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * GetParam());
        else
            font.setPixelSize(qRound(font.pixelSize() * GetParam()));
        QApplication::setFont(font);
        ASSERT_TRUE(work.ready());
        app = start_app(rig);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        settle();
    }
    void TearDown() override
    {
        app.reset();
        QApplication::setFont(default_font_);
    }

    // Lets posted layout requests run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The form's labels, check boxes and buttons.
    std::vector<QWidget*> text_widgets() const
    {
        std::vector<QWidget*> found;
        for (QWidget* widget : app->ui->findChildren<QWidget*>())
            if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
                found.push_back(widget);
        return found;
    }

    // Where every named widget of the form lies.
    std::map<QString, QRect> places() const
    {
        std::map<QString, QRect> where;
        for (const QWidget* widget : app->ui->findChildren<QWidget*>())
            if (!widget->objectName().isEmpty())
                where[widget->objectName()] = in_window(widget, app.get());
        return where;
    }

    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;

private:
    QFont default_font_;
};

TEST_P(FormLayout, EveryTextFitsAndThePictureStaysInItsCorner)
{
    EXPECT_EQ(in_window(app->label, app.get()), kPicture);
    EXPECT_EQ(app->ui->pos(), QPoint(0, 0));
    EXPECT_EQ(app->size(), app->ui->size());
    if (GetParam() == 1.0) {
        EXPECT_LE(app->width(), 1280);
    }

    const std::vector<QWidget*> texts = text_widgets();
    ASSERT_GE(texts.size(), 20u);
    // The scaled font reached the form.
    EXPECT_DOUBLE_EQ(app->UpdateButton->font().pointSizeF(), QApplication::font().pointSizeF());

    for (const QWidget* widget : texts) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(cut_text(widget), "");
    }

    // Each widget lies inside its parent, so nothing is cut off at an edge;
    // only the panel's contents may be larger than the area they scroll in.
    for (const QWidget* widget : app->ui->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(app.get()))
            continue;
        const QWidget* parent = widget->parentWidget();
        if (qobject_cast<const QScrollArea*>(parent ? parent->parentWidget() : nullptr))
            continue;  // the contents of a scroll area, inside its viewport
        EXPECT_TRUE(parent->rect().contains(widget->geometry()))
            << widget->objectName().toStdString() << " at " << widget->geometry().x() << "," << widget->geometry().y()
            << " " << widget->width() << "x" << widget->height() << " sticks out of "
            << parent->objectName().toStdString() << ", " << parent->width() << "x" << parent->height();
    }

    // Nothing covers the picture, where the pointer aims.
    for (const QWidget* widget : app->ui->findChildren<QWidget*>()) {
        if (widget == app->label || !widget->isVisibleTo(app.get()))
            continue;
        EXPECT_FALSE(in_window(widget, app.get()).intersects(kPicture)) << widget->objectName().toStdString();
    }
}

TEST_P(FormLayout, TextsThePanelShowsLaterFitAndMoveNothingAtTheUsualFont)
{
    const std::map<QString, QRect> before = places();

    BoardSim board({"--ready-delay", "100"});
    ASSERT_FALSE(board.port.isEmpty()) << "simulator did not start";
    // A failed Connect, a successful one, and Pause: each changes a text.
    app->COMlineEdit->setText("/dev/zarvo-no-such-port");
    app->connect();
    const QString failed = app->COMConnectLabel->text();
    app->COMlineEdit->setText(board.port);
    app->connect();
    ASSERT_TRUE(app->is_connected);
    app->toggle_recording();
    ASSERT_EQ(app->PauseButton->text(), "Resume");
    settle();

    for (const QWidget* widget : text_widgets()) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(cut_text(widget), "");
    }
    // The failure's text, as long as the success's, fits as well.
    app->COMConnectLabel->setText(failed);
    settle();
    EXPECT_EQ(cut_text(app->COMConnectLabel), "");

    if (GetParam() == 1.0) {
        const std::map<QString, QRect> after = places();
        for (const auto& [name, place] : before) {
            const auto now = after.find(name);
            ASSERT_NE(now, after.end()) << name.toStdString();
            EXPECT_EQ(now->second, place) << name.toStdString() << " moved";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Font, FormLayout, ::testing::Values(1.0, 1.5), [](const auto& info) {
    return info.param == 1.0 ? std::string("UsualSize") : std::string("OneAndAHalfTimes");
});

}  // namespace
