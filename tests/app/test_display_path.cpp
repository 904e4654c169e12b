// SPDX-License-Identifier: GPL-3.0-or-later
// The picture the window shows: the label's pixmap, and what the repaint put
// into the window's backing store, against the plain conversion the display
// stands for: cv::resize to 960 by 540 with bilinear interpolation, then blue-
// green-red to red-green-blue. Runs on the offscreen platform and, from a
// second ctest entry, on a virtual X server.
#include <set>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include "app_fixture.h"
#include "paint_counter.h"

using namespace zarvo_test;

namespace {

// Largest difference allowed in any channel of any pixel. Both sides scale in
// OpenCV's fixed point; one with three channels, the other with four, and on
// some processors those two code paths may round a half differently.
constexpr int kTolerance = 1;

const QSize kShown(960, 540);

// Every pixel different from its neighbours, so a shift by one pixel, another
// interpolation or swapped channels show at once.
cv::Mat noise_frame(cv::Size size, uint64 seed)
{
    cv::Mat frame(size, CV_8UC3);
    cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

cv::Mat reference_picture(const cv::Mat& frame)
{
    cv::Mat resized, rgb;
    cv::resize(frame, resized, cv::Size(kShown.width(), kShown.height()), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// The largest channel difference between `shown` and a red-green-blue
// reference of the same size, and the first pixel where it occurs.
struct Difference {
    int largest = 0;
    int x = -1, y = -1;
};

Difference difference(const QImage& shown, const cv::Mat& rgb)
{
    Difference d;
    if (shown.size() != QSize(rgb.cols, rgb.rows)) {
        d.largest = 256;
        return d;
    }
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            const QRgb pixel = shown.pixel(x, y);
            const cv::Vec3b want = rgb.at<cv::Vec3b>(y, x);
            const int worst = std::max(
                {std::abs(qRed(pixel) - want[0]), std::abs(qGreen(pixel) - want[1]), std::abs(qBlue(pixel) - want[2])});
            if (worst > d.largest) {
                d = {worst, x, y};
            }
        }
    }
    return d;
}

std::ostream& operator<<(std::ostream& out, const Difference& d)
{
    return out << "largest channel difference " << d.largest << " first at (" << d.x << ", " << d.y << ")";
}

std::string colour_at(const QImage& image, int x, int y)
{
    return image.valid(x, y) ? QColor(image.pixel(x, y)).name().toStdString() : "(outside)";
}

class DisplayPath : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;
    PaintCounter label_paints;

    void SetUp() override
    {
        app = std::make_unique<App>(rig.environment());
        app->label->installEventFilter(&label_paints);
    }

    // One frame-loop pass that reads `frame`, then waits until the label has
    // been repainted (a virtual X server may expose the window late).
    void pass_showing(const cv::Mat& frame)
    {
        rig.frames->clear();
        rig.frames->push_back(frame);
        const long before = label_paints.paints;
        app->record_pass();
        wait_for_repaint(before);
    }

    void wait_for_repaint(long paints_before)
    {
        QDeadlineTimer deadline(10000);
        while (label_paints.paints == paints_before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_GT(label_paints.paints, paints_before) << "the label was not repainted";
    }

    QImage shown_pixmap() const { return app->label->pixmap(Qt::ReturnByValue).toImage(); }

    // The window's backing store, where the repaint draws what goes on screen.
    const QImage* backing_store() const
    {
        QBackingStore* store = app->backingStore();
        if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image)
            return nullptr;
        return static_cast<const QImage*>(store->paintDevice());
    }
    QImage on_screen() const
    {
        const QImage* store = backing_store();
        return store ? store->copy(QRect(app->label->mapTo(app.get(), QPoint(0, 0)), kShown)) : QImage();
    }
};

TEST_F(DisplayPath, PictureOnScreenIsTheFrameStretchedTo960By540)
{
    struct Case {
        const char* what;
        cv::Size size;
    };
    const Case cases[] = {
        {"640x480, stretched", {640, 480}},
        {"960x540, the size asked of the camera", {960, 540}},
        {"1280x720, shrunk", {1280, 720}},
        {"961x541, one more each way", {961, 541}},
        {"959x539, one less each way", {959, 539}},
        {"639x479, odd", {639, 479}},
        {"1921x1079, odd and large", {1921, 1079}},
        {"2592x1944, a still camera's size", {2592, 1944}},
        {"1x1, a single pixel", {1, 1}},
        {"3x2, tiny", {3, 2}},
        {"960x1, one line", {960, 1}},
        {"1x540, one column", {1, 540}},
    };
    uint64 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat frame = noise_frame(c.size, seed++);
        pass_showing(frame);
        const cv::Mat want = reference_picture(frame);

        const QImage pixmap = shown_pixmap();
        ASSERT_EQ(pixmap.size(), kShown);
        const Difference in_pixmap = difference(pixmap, want);
        EXPECT_LE(in_pixmap.largest, kTolerance) << "label's pixmap: " << in_pixmap;

        const QImage screen = on_screen();
        ASSERT_FALSE(screen.isNull()) << "no backing store image";
        const Difference in_store = difference(screen, want);
        EXPECT_LE(in_store.largest, kTolerance) << "backing store: " << in_store;
    }
}

TEST_F(DisplayPath, ViewIntoALargerPictureShowsOnlyTheView)
{
    // A frame whose rows are not contiguous in memory: a window into a larger
    // picture, as a cropped camera image would be.
    const cv::Mat whole = noise_frame({1000, 700}, 99);
    const cv::Mat view = whole(cv::Rect(17, 23, 800, 600));
    ASSERT_FALSE(view.isContinuous());
    const long before = label_paints.paints;
    app->update_GUI(view);
    wait_for_repaint(before);
    const Difference d = difference(on_screen(), reference_picture(view));
    EXPECT_LE(d.largest, kTolerance) << d;
}

TEST_F(DisplayPath, FramesItCannotShowGiveCheckCameraIdAndClearThePicture)
{
    struct Case {
        const char* what;
        cv::Mat frame;
    };
    const Case cases[] = {
        {"failed read (empty frame)", cv::Mat()},
        {"one-channel frame", cv::Mat(480, 640, CV_8UC1, cv::Scalar(200))},
        {"four-channel frame", cv::Mat(480, 640, CV_8UC4, cv::Scalar(200, 200, 200, 255))},
        {"16-bit three-channel frame", cv::Mat(480, 640, CV_16UC3, cv::Scalar(50000, 50000, 50000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pass_showing(solid_frame(640, 480, cv::Scalar(250, 250, 250)));
        ASSERT_EQ(colour_at(on_screen(), 5, 5), "#fafafa");

        pass_showing(c.frame);
        EXPECT_EQ(app->label->text(), "check camera ID");
        EXPECT_TRUE(app->label->pixmap(Qt::ReturnByValue).isNull());
        // The old picture is gone from the screen: the label's own
        // background shows in its corner.
        EXPECT_EQ(colour_at(on_screen(), 5, 5), "#202020");
    }
    // And a good frame shows again after them.
    const cv::Mat frame = noise_frame({640, 480}, 7);
    pass_showing(frame);
    const Difference d = difference(on_screen(), reference_picture(frame));
    EXPECT_LE(d.largest, kTolerance) << d;
}

TEST_F(DisplayPath, PictureIsBuiltInTheBackingStoresLayoutAndItsBuffersAreReused)
{
    std::set<qint64> pictures;
    for (int pass = 0; pass < 8; ++pass) {
        // Sizes change from pass to pass, as after Update picks another camera.
        pass_showing(noise_frame(pass % 3 == 0 ? cv::Size(960, 540) : cv::Size(640, 480), 40 + pass));
        const QPixmap pixmap = app->label->pixmap(Qt::ReturnByValue);
        const QImage image = pixmap.toImage();
        // The store holds 32-bit pixels, blue-green-red in memory; the
        // picture has the same layout, so nothing converts it on its way.
        ASSERT_NE(backing_store(), nullptr);
        const QImage::Format store = backing_store()->format();
        EXPECT_TRUE(store == QImage::Format_RGB32 || store == QImage::Format_ARGB32 ||
                    store == QImage::Format_ARGB32_Premultiplied)
            << "backing store format " << store;
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        // An image's serial number names its pixel buffer: a pixmap made by
        // converting or copying the picture would carry a new one each pass.
        pictures.insert(pixmap.cacheKey() >> 32);
    }
    EXPECT_LE(pictures.size(), 2u) << "the display made a new picture buffer in most passes";
}

}  // namespace
