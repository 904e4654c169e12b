// SPDX-License-Identifier: GPL-3.0-or-later
// Smooth with two people in a real window on a virtual X server, on the rig
// and the board simulator: every face in view outlined on the screen, the
// followed one in the overlay's colour, the status line's count, and real
// clicks (xdotool) on the second person's face, which is then followed, and
// on no face, which gives the choice back.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include "app_fixture.h"
#include "loop_driver.h"
#include "rig_support.h"
#include "slew_floor.h"
#include "vision/opr.h"
#include "x_display.h"

using namespace zarvo_test;

namespace {

double distance(rig::Direction a, rig::Direction b) { return std::hypot(a.pan - b.pan, a.tilt - b.tilt); }

class SmoothWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "xdotool is missing";
        ASSERT_TRUE(work.ready());
        ASSERT_FALSE(rig_test::photo().empty());
        ASSERT_NO_FATAL_FAILURE(rig_test::load_cascade());
        rig_loop::Setup setup;
        setup.profile = "Smooth";
        setup.path.kind = rig::PathKind::TwoPeople;
        setup.path.start = {95, 92};
        setup.path.dwell = 6;  // the second person stands at the left meanwhile
        std::string error;
        loop = std::make_unique<rig_loop::Loop>(setup, rig_test::photo(), &error);
        ASSERT_EQ(error, "");
        app = loop->app.get();
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app));
        window = QString::number(app->winId());
    }
    rig_loop::Pass pass()
    {
        rig_loop::Pass p = loop->pass();
        QTest::qWait(1);
        return p;
    }
    // A real click on the picture at `at` (the label's coordinates).
    void click_at(QPoint at)
    {
        const QPoint in_window = app->label->mapTo(app, at);
        xdotool({"mousemove", "--window", window, QString::number(in_window.x()), QString::number(in_window.y())},
                15000);
        xdotool({"click", "1"}, 15000);
        QTest::qWait(150);
    }
    // What the X server shows of the picture.
    QImage picture_on_screen() const
    {
        const QPoint at = app->label->mapTo(app, QPoint(0, 0));
        return app->screen()
            ->grabWindow(app->winId(), at.x(), at.y(), app->label->width(), app->label->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The share of a face rectangle's border (camera pixels, on the 960 x
    // 540 picture of a frame the same size) shown in `colour`, give or take.
    static double border_share(const QImage& image, const cv::Rect& face, QColor colour)
    {
        int on = 0, all = 0;
        auto near = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
                return;
            const QColor c = image.pixelColor(x, y);
            ++all;
            on += std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                  std::abs(c.blue() - colour.blue()) < 40;
        };
        for (int x = face.x; x < face.x + face.width; ++x) {
            near(x, face.y);
            near(x, face.y + face.height - 1);
        }
        for (int y = face.y; y < face.y + face.height; ++y) {
            near(face.x, y);
            near(face.x + face.width - 1, y);
        }
        return all ? double(on) / all : 0;
    }

    WorkDir work{/*with_cascade=*/true};
    CoutCapture out;
    std::unique_ptr<rig_loop::Loop> loop;
    App* app = nullptr;
    QString window;
};

TEST_F(SmoothWindow, BothFacesOutlinedAndAClickFollowsTheSecondUntilAClickOnNothing)
{
    rig_loop::Pass p;
    for (int n = 0; n < 40; ++n)
        p = pass();
    ASSERT_TRUE(p.locked()) << "on the first person";
    // Passes until a whole-frame search has seen both.
    for (int n = 0; n < 12 && app->faces_in_view().size() < 2; ++n)
        p = pass();
    ASSERT_EQ(app->faces_in_view().size(), 2u);
    EXPECT_TRUE(app->StatusLine->text().startsWith("tracking 1 of 2")) << app->StatusLine->text().toStdString();

    // On the screen: the followed face outlined green (locked), the other grey.
    const QImage shown = picture_on_screen();
    ASSERT_EQ(shown.size(), QSize(960, 540));
    const std::vector<cv::Rect>& faces = app->faces_in_view();
    const double ppd = loop->world->pixels_per_degree();
    const double radius = 40 / ppd;
    // Which is which: the first found is the one the camera points at.
    const bool first_followed =
        std::hypot(faces[0].x + faces[0].width / 2.0 - 480, faces[0].y + faces[0].height / 2.0 - 270) <
        std::hypot(faces[1].x + faces[1].width / 2.0 - 480, faces[1].y + faces[1].height / 2.0 - 270);
    const cv::Rect followed = faces[first_followed ? 0 : 1], other = faces[first_followed ? 1 : 0];
    EXPECT_GT(border_share(shown, followed, QColor(0, 255, 0)), 0.8);
    EXPECT_GT(border_share(shown, other, QColor(200, 200, 200)), 0.8);
    EXPECT_LT(border_share(shown, other, QColor(0, 255, 0)), 0.1);

    // The picture's tip says what a click does.
    EXPECT_TRUE(app->label->toolTip().contains("Click a face to follow it"));

    // A real click on the second person's face.
    click_at(QPoint(other.x + other.width / 2, other.y + other.height / 2));
    EXPECT_TRUE(app->face_picked());
    const int floor = rig_test::slew_floor(p.shot.camera, p.shot.second->face, rig_loop::kSimRate, radius);
    int on_second = -1;
    for (int n = 1; n <= floor + 10 && on_second < 0; ++n) {
        p = pass();
        if (p.locked() && distance(p.shot.camera, p.shot.second->face) < radius)
            on_second = n;
    }
    ASSERT_GE(on_second, 1) << "never on the second person";
    EXPECT_LE(on_second, floor + 2) << "the slew floor is " << floor;
    for (int n = 0; n < 30; ++n)
        EXPECT_LT(distance(pass().shot.camera, p.shot.second->face), radius);

    // A real click where there is no face: the choice is the law's again,
    // and it keeps to the face it is on.
    click_at(QPoint(6, 530));
    EXPECT_FALSE(app->face_picked());
    for (int n = 0; n < 10; ++n)
        EXPECT_LT(distance(pass().shot.camera, p.shot.second->face), radius);
}

}  // namespace
