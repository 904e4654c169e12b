// SPDX-License-Identifier: GPL-3.0-or-later
// The face finder on a real photograph composited into camera-sized frames,
// and its behaviour without a classifier or without a usable frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/opr.h"
#include "overlay_check.h"

namespace {

using overlay_check::at;
using overlay_check::kGreen;
using overlay_check::kRed;

// Same build-time locations as the sequence test, so both read the same cascade and photograph.
const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";

// Where the face centre lies inside the photograph, roughly (pixels).
const cv::Point kFaceInPhoto(104, 114);
// How far the detector's centre may stray from that when composited.
constexpr int kPlaceTolerance = 15;

bool same_bytes(const cv::Mat& a, const cv::Mat& b)
{
    // The size and type checks come first because cv::norm on two arrays needs matching size and
    // type; a zero infinity norm then means every byte matches.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class VisionFindFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The photograph is loaded fresh for every test, while the cascade is global and loaded
        // only if still empty.
        photo_ = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo_.empty()) << kPhotoPath;
        if (opr::face_cascade.empty()) {
            ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
        }
    }

    // A mid-grey frame with the photograph pasted so that its face centre
    // lands near `face_at`.
    cv::Mat canvas_with_face(cv::Size size, cv::Point face_at) const
    {
        // Mid-grey (128 on all channels) gives the detector no competing structure.
        cv::Mat frame(size, CV_8UC3, cv::Scalar(128, 128, 128));
        paste(frame, face_at);
        return frame;
    }

    void paste(cv::Mat& frame, cv::Point face_at) const
    {
        // The corner puts the photograph's face centre at face_at; for (320, 240) it is (216,
        // 126). The rectangle must lie inside the frame or the sub-matrix cannot be made, so every
        // case keeps the whole photograph in the frame.
        const cv::Point corner = face_at - kFaceInPhoto;
        photo_.copyTo(frame(cv::Rect(corner, photo_.size())));
    }

    // What the detector itself lists for `frame` (used to tell which of two
    // faces comes first).
    static std::vector<cv::Rect> detector_list(const cv::Mat& frame)
    {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        // Full-resolution grey image, scale factor 1.2 and 5 neighbours, the same settings the
        // placement test compares find_face against.
        opr::face_cascade.detectMultiScale(grey, faces, 1.2, 5);
        return faces;
    }

    cv::Mat photo_;
};

struct PlaceCase {
    const char* name;
    cv::Size frame;
    cv::Point face_at;
    bool locked;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// Gives the parameterised test the fixture's photograph, pasting helper and detector list.
class VisionFindFacePlaced : public VisionFindFace, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(VisionFindFacePlaced, OffsetsFollowThePlaceAndOverlayMarksIt)
{
    const PlaceCase& c = GetParam();
    cv::Mat frame = canvas_with_face(c.frame, c.face_at);
    // Taken before find_face draws into the frame; it feeds the detector and is the reference for
    // finding stray pixels.
    const cv::Mat before = frame.clone();

    const opr::FaceResult r = opr::find_face(frame, 40);
    ASSERT_TRUE(r.found);
    // Pointer equality proves the overlay was drawn in place rather than into a copy.
    EXPECT_EQ(r.image.data, frame.data) << "overlay must be drawn into the caller's buffer";

    // Offsets in aiming units, signs and size following where the face was put.
    const double half_w = c.frame.width / 2.0;
    const double half_h = c.frame.height / 2.0;
    // Offsets in aiming units scaled back to pixels must match the placement relative to the true
    // centre; for VgaTopLeft that is 115 - 320 = -205 horizontally.
    EXPECT_NEAR(r.distance_from_center_X * opr::kAimUnitX, c.face_at.x - half_w, kPlaceTolerance);
    EXPECT_NEAR(r.distance_from_center_Y * opr::kAimUnitY, c.face_at.y - half_h, kPlaceTolerance);
    // Only the centred cases are locked; the nearest uncentred case, VgaRightOfCentre, is 100 px
    // off, well outside radius 40.
    EXPECT_EQ(r.locked, c.locked);

    // Exactly the first rectangle of a full-resolution detection with scale
    // factor 1.2 and 5 neighbours.
    const std::vector<cv::Rect> listed = detector_list(before);
    ASSERT_FALSE(listed.empty());
    // Geometry for the detector's first rectangle; find_face must report exactly these offsets,
    // not just close ones.
    const opr::AimGeometry expected = opr::aim_geometry(listed[0], c.frame, 40);
    EXPECT_DOUBLE_EQ(r.distance_from_center_X, expected.distance_from_center_X);
    EXPECT_DOUBLE_EQ(r.distance_from_center_Y, expected.distance_from_center_Y);

    // The face centre in whole pixels, recovered from the offsets.
    const cv::Point cross(static_cast<int>(std::lround(half_w + r.distance_from_center_X * opr::kAimUnitX)),
                          static_cast<int>(std::lround(half_h + r.distance_from_center_Y * opr::kAimUnitY)));
    // Integer halving gives the drawn centre, so the 641x481 case uses (320, 240) while the true
    // centre is (320.5, 240.5).
    const cv::Point centre(c.frame.width / 2, c.frame.height / 2);
    const cv::Vec3b colour = c.locked ? kGreen : kRed;

    // Bar ends, and the 2-pixel line width on either side of each bar.
    for (cv::Point p :
         {cross, cross + cv::Point(10, 0), cross - cv::Point(10, 0), cross + cv::Point(0, 10), cross - cv::Point(0, 10),
          cross + cv::Point(5, 1), cross + cv::Point(5, -1), cross + cv::Point(1, 5), cross + cv::Point(-1, 5)}) {
        EXPECT_EQ(at(frame, p), colour) << "cross " << p;
    }
    // The ring of radius 40 at its four axis points, plus 39 and 41 px to the right to check its
    // width.
    for (cv::Point p : {centre + cv::Point(40, 0), centre - cv::Point(40, 0), centre + cv::Point(0, 40),
                        centre - cv::Point(0, 40), centre + cv::Point(39, 0), centre + cv::Point(41, 0)}) {
        EXPECT_EQ(at(frame, p), colour) << "circle " << p;
    }
    // An empty string means nothing changed outside the cross and the ring.
    EXPECT_EQ(overlay_check::stray_change(before, frame, cross, centre, 40, colour), "");
}

INSTANTIATE_TEST_SUITE_P(Places, VisionFindFacePlaced,
                         ::testing::Values(PlaceCase{"VgaCentre", {640, 480}, {320, 240}, true},
                                           PlaceCase{"VgaTopLeft", {640, 480}, {115, 125}, false},
                                           PlaceCase{"VgaBottomRight", {640, 480}, {520, 350}, false},
                                           PlaceCase{"VgaRightOfCentre", {640, 480}, {420, 240}, false},
                                           PlaceCase{"HdCentre", {1280, 720}, {640, 360}, true},
                                           PlaceCase{"HdTopRight", {1280, 720}, {1150, 120}, false},
                                           PlaceCase{"HdBottomLeft", {1280, 720}, {120, 590}, false},
                                           PlaceCase{"OddFrameCentre", {641, 481}, {320, 240}, true}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(VisionFindFace, OnlyTheFirstListedFaceIsMarked)
{
    // The detector searches its scales on several threads and lists what it
    // found in the order the threads finished, so two searches of the same
    // frame agree on which face comes first only on one thread.
    struct OneThread {
        const int before = cv::getNumThreads();
        OneThread() { cv::setNumThreads(1); }
        ~OneThread() { cv::setNumThreads(before); }
    } one_thread;
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    paste(frame, {150, 200});
    // The two faces are pasted far apart, at (150, 200) and (480, 280), so their photographs do
    // not overlap.
    paste(frame, {480, 280});
    const std::vector<cv::Rect> listed = detector_list(frame);
    ASSERT_EQ(listed.size(), 2u) << "the composite should hold two detectable faces";
    const cv::Mat before = frame.clone();

    const opr::FaceResult r = opr::find_face(frame, 40);
    ASSERT_TRUE(r.found);
    const opr::AimGeometry first = opr::aim_geometry(listed[0], frame.size(), 40);
    const opr::AimGeometry second = opr::aim_geometry(listed[1], frame.size(), 40);
    EXPECT_DOUBLE_EQ(r.distance_from_center_X, first.distance_from_center_X);
    EXPECT_DOUBLE_EQ(r.distance_from_center_Y, first.distance_from_center_Y);
    // The first listed face's centre carries the cross, red because it lies far from the centre.
    EXPECT_EQ(at(frame, first.face_center), kRed);
    // The second face's centre keeps its original pixel, so only one face is marked.
    EXPECT_EQ(at(frame, second.face_center), at(before, second.face_center));
    EXPECT_EQ(overlay_check::stray_change(before, frame, first.face_center, {320, 240}, 40, kRed), "");
}

TEST_F(VisionFindFace, FaceLessFramesComeBackUntouched)
{
    cv::Mat upside_down;
    // flipCode 0 mirrors top to bottom, leaving a face the frontal cascade should not detect.
    cv::flip(photo_, upside_down, 0);
    cv::Mat noise(480, 640, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 spreads the noise over every byte value.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));

    cv::Mat flipped_scene(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    upside_down.copyTo(flipped_scene(cv::Rect({200, 100}, upside_down.size())));

    // A plain grey frame, random noise and the upside-down photograph are each checked: no face
    // and not a byte changed.
    for (cv::Mat frame : {cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)), noise, flipped_scene}) {
        const cv::Mat before = frame.clone();
        const opr::FaceResult r = opr::find_face(frame, 40);
        EXPECT_FALSE(r.found);
        EXPECT_TRUE(same_bytes(frame, before)) << "no overlay at all without a face";
    }
}

TEST_F(VisionFindFace, UnusableFramesFindNothingAndDoNotThrow)
{
    const cv::Mat face_frame = canvas_with_face({640, 480}, {320, 240});
    cv::Mat grey, bgra, wide;
    cv::cvtColor(face_frame, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(face_frame, bgra, cv::COLOR_BGR2BGRA);
    // Scaling by 256 maps each 8-bit value to the 16-bit range, keeping the picture with the wrong
    // depth.
    face_frame.convertTo(wide, CV_16UC3, 256);

    // None or the wrong type: empty, single-channel, four-channel, 16-bit, and a 0x640 frame that
    // counts as empty.
    for (cv::Mat frame : {cv::Mat(), grey, bgra, wide, cv::Mat(0, 640, CV_8UC3)}) {
        const cv::Mat before = frame.clone();
        opr::FaceResult r;
        ASSERT_NO_THROW(r = opr::find_face(frame, 40)) << "type " << frame.type();
        EXPECT_FALSE(r.found) << "type " << frame.type();
        // Empty frames have no bytes to compare, so only non-empty ones are checked for being left
        // untouched.
        if (!frame.empty()) {
            EXPECT_TRUE(same_bytes(frame, before));
        }
    }
}

TEST_F(VisionFindFace, TinyFrameBelowDetectorWindowFindsNothing)
{
    // At 10x10 the frame is smaller than the detector's window, so no scale can fit.
    cv::Mat frame(10, 10, CV_8UC3, cv::Scalar::all(200));
    opr::FaceResult r;
    ASSERT_NO_THROW(r = opr::find_face(frame, 40));
    EXPECT_FALSE(r.found);
}

class VisionCascadeFile : public VisionFindFace {
protected:
    // Attempts to load `path`, returning what was printed.
    static std::string load_and_capture(const std::string& path, bool* loaded)
    {
        ::testing::internal::CaptureStdout();
        *loaded = opr::load_face_cascade(path);
        // Capture starts before the load, so anything the loader prints lands in the returned
        // string rather than on the console.
        return ::testing::internal::GetCapturedStdout();
    }

    void expect_detector_off_after(const std::string& path)
    {
        // Starting from true proves a failed load actually writes false.
        bool loaded = true;
        std::string out;
        ASSERT_NO_THROW(out = load_and_capture(path, &loaded));
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(opr::face_cascade.empty());
        // One console line naming the detector and the file.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_THAT(out, ::testing::HasSubstr("could not be loaded")) << out;
        EXPECT_THAT(out, ::testing::HasSubstr(path)) << out;

        cv::Mat frame = canvas_with_face({640, 480}, {320, 240});
        const cv::Mat before = frame.clone();
        opr::FaceResult r;
        ASSERT_NO_THROW(r = opr::find_face(frame, 40));
        EXPECT_FALSE(r.found);
        EXPECT_TRUE(same_bytes(frame, before));

        // A failed load leaves the global cascade empty, so it is reloaded for the tests that run
        // after this one.
        ASSERT_TRUE(opr::load_face_cascade(kCascadePath));  // leave it usable
    }

    static std::string write_temp(const std::string& name, const std::string& text)
    {
        const std::string path = std::string(ZARVO_BINARY_DIR) + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(VisionCascadeFile, LoadsTheShippedFileSilently)
{
    bool loaded = false;
    const std::string out = load_and_capture(kCascadePath, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(opr::face_cascade.empty());
    // A successful load must print nothing at all.
    EXPECT_EQ(out, "");
    cv::Mat frame = canvas_with_face({640, 480}, {320, 240});
    EXPECT_TRUE(opr::find_face(frame, 40).found);
}

TEST_F(VisionCascadeFile, MissingOrUnreadableFileTurnsDetectionOff)
{
    std::ifstream in(kCascadePath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The shipped file must exceed 20000 bytes so that its first 20000 bytes really are a
    // truncated classifier.
    ASSERT_GT(text.size(), 20000u);

    // Five failures: a missing directory, a directory instead of a file, an empty file,
    // non-classifier text, and a truncated classifier.
    const std::string paths[] = {
        std::string(ZARVO_BINARY_DIR) + "/no-such-dir/haarcascade_frontalface_default.xml",
        std::string(ZARVO_SOURCE_DIR) + "/data",  // a directory
        write_temp("vision_empty_cascade.xml", ""),
        write_temp("vision_garbage_cascade.xml", "not a classifier\n"),
        write_temp("vision_truncated_cascade.xml", text.substr(0, 20000)),
    };
    for (const std::string& path : paths) {
        // Names the path in any failure inside the shared check.
        SCOPED_TRACE(path);
        expect_detector_off_after(path);
    }
}

}  // namespace
