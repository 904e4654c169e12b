// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-make-bench-frames: renders the fixed frames the pipeline benchmark
// feeds the window: one face (tests/data/astronaut_face.jpg) in front of a
// plain room, at each benchmark resolution, written as PNG.
//
//   zarvo-make-bench-frames [OUTDIR]     (default tests/data/bench in the sources)
//
// The scene is drawn from fixed numbers only (no clock, no seed from outside),
// so running it again gives the same pixels. The detector's cost depends on
// what is in the picture: the frames are committed and change only when this
// program does. Each frame is checked to hold exactly one face for the
// detector with the tracker's own settings.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "vision/opr.h"

namespace {

// Where the face's centre sits, as fractions of the frame: right of and
// above the centre, so tracking has to move both axes.
constexpr double kFaceCentreX = 0.62;
constexpr double kFaceCentreY = 0.42;
// The face crop's size in a 540-line frame; it scales with the frame height,
// as a camera's picture of the same scene does.
constexpr double kFaceScalePer540 = 1.0;

cv::Point at(const cv::Size& size, double fx, double fy)
{
    return {static_cast<int>(fx * size.width + 0.5), static_cast<int>(fy * size.height + 0.5)};
}

cv::Rect box(const cv::Size& size, double x0, double y0, double x1, double y1)
{
    return cv::Rect(at(size, x0, y0), at(size, x1, y1));
}

// A wall lit from above, a floor, a window, a door, a shelf of books and a
// lamp: edges and flat areas as in a room, nothing that looks like a face.
cv::Mat room(const cv::Size& size)
{
    cv::Mat frame(size, CV_8UC3);
    const int floor_top = static_cast<int>(0.78 * size.height);
    for (int y = 0; y < size.height; ++y) {
        const double t = static_cast<double>(y) / size.height;
        const cv::Vec3b wall(static_cast<uchar>(196 - 50 * t), static_cast<uchar>(206 - 46 * t),
                             static_cast<uchar>(214 - 40 * t));
        for (int x = 0; x < size.width; ++x) {
            const double s = static_cast<double>(x) / size.width;
            frame.at<cv::Vec3b>(y, x) =
                y < floor_top ? wall
                              : cv::Vec3b(static_cast<uchar>(60 + 30 * s), static_cast<uchar>(82 + 30 * s),
                                          static_cast<uchar>(110 + 30 * s));
        }
    }
    const int line = std::max(1, size.height / 180);

    // Window with its bars, left of the centre.
    const cv::Rect window = box(size, 0.07, 0.12, 0.33, 0.55);
    cv::rectangle(frame, window, cv::Scalar(235, 215, 170), cv::FILLED);
    cv::rectangle(frame, window, cv::Scalar(240, 240, 240), 3 * line);
    cv::line(frame, at(size, 0.20, 0.12), at(size, 0.20, 0.55), cv::Scalar(240, 240, 240), 2 * line);
    cv::line(frame, at(size, 0.07, 0.335), at(size, 0.33, 0.335), cv::Scalar(240, 240, 240), 2 * line);

    // Door on the right, with its knob.
    cv::rectangle(frame, box(size, 0.84, 0.20, 0.97, 0.78), cv::Scalar(40, 70, 120), cv::FILLED);
    cv::rectangle(frame, box(size, 0.855, 0.24, 0.955, 0.47), cv::Scalar(50, 82, 135), 2 * line);
    cv::circle(frame, at(size, 0.865, 0.52), 3 * line, cv::Scalar(40, 190, 210), cv::FILLED);

    // Shelf with books of fixed but varied widths, heights and colours.
    cv::rectangle(frame, box(size, 0.36, 0.62, 0.80, 0.645), cv::Scalar(30, 55, 90), cv::FILLED);
    std::minstd_rand numbers(20240611);  // the same sequence on every platform
    double x = 0.37;
    while (x < 0.78) {
        const double width = 0.008 + (numbers() % 100) * 0.0002;
        const double height = 0.06 + (numbers() % 100) * 0.0006;
        const cv::Scalar colour(numbers() % 200 + 30, numbers() % 200 + 30, numbers() % 200 + 30);
        cv::rectangle(frame, box(size, x, 0.62 - height, x + width, 0.62), colour, cv::FILLED);
        x += width + 0.002;
    }

    // Floor lamp on the left.
    cv::line(frame, at(size, 0.04, 0.78), at(size, 0.04, 0.30), cv::Scalar(50, 50, 50), 2 * line);
    cv::ellipse(frame, at(size, 0.04, 0.30), cv::Size(size.width / 30, size.height / 25), 0, 180, 360,
                cv::Scalar(150, 225, 245), cv::FILLED);
    cv::line(frame, cv::Point(0, floor_top), cv::Point(size.width - 1, floor_top), cv::Scalar(45, 60, 80), 2 * line);
    return frame;
}

cv::Mat scene(const cv::Size& size, const cv::Mat& face)
{
    cv::Mat frame = room(size);
    const double scale = kFaceScalePer540 * size.height / 540.0;
    cv::Mat scaled;
    cv::resize(face, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    const cv::Point centre = at(size, kFaceCentreX, kFaceCentreY);
    const cv::Rect where(centre.x - scaled.cols / 2, centre.y - scaled.rows / 2, scaled.cols, scaled.rows);
    scaled.copyTo(frame(where));
    return frame;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string out = argc > 1 ? argv[1] : ZARVO_TEST_DATA_DIR "/bench";
    const cv::Mat face = cv::imread(ZARVO_TEST_DATA_DIR "/astronaut_face.jpg");
    cv::CascadeClassifier detector(ZARVO_SOURCE_DIR "/data/haarcascade_frontalface_default.xml");
    if (face.empty() || detector.empty()) {
        std::fprintf(stderr, "zarvo-make-bench-frames: cannot read the face or the detector's data\n");
        return 1;
    }
    int status = 0;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(960, 540), cv::Size(1280, 720)}) {
        const cv::Mat frame = scene(size, face);
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        detector.detectMultiScale(grey, faces, opr::kScaleFactor, opr::kMinNeighbors);
        const std::string path =
            out + "/face_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
        if (!cv::imwrite(path, frame, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
            std::fprintf(stderr, "zarvo-make-bench-frames: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu face(s)", path.c_str(), faces.size());
        for (const cv::Rect& r : faces)
            std::printf(" at %d,%d %dx%d", r.x, r.y, r.width, r.height);
        std::printf("\n");
        if (faces.size() != 1)
            status = 1;
    }
    return status;
}
