// SPDX-License-Identifier: GPL-3.0-or-later
// The "Smooth" profile's face finder on a real photograph composited into
// camera-sized frames: which part of the frame each pass searches, that the
// faces it answers are the whole-frame detector's, and how soon a face that
// jumped away or came in is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "vision/face_search.h"
#include "vision/opr.h"

namespace {

const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";

// Where the face centre lies inside the photograph, roughly (pixels).
const cv::Point kFaceInPhoto(104, 114);

cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

double distance(cv::Point a, cv::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The face of `faces` whose centre lies nearest `near`, if within `within`.
std::optional<cv::Rect> face_near(const std::vector<cv::Rect>& faces, cv::Point near, double within)
{
    std::optional<cv::Rect> best;
    for (const cv::Rect& f : faces)
        if (distance(centre(f), near) <= within && (!best || distance(centre(f), near) < distance(centre(*best), near)))
            best = f;
    return best;
}

class VisionFaceSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        photo_ = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo_.empty()) << kPhotoPath;
        if (opr::face_cascade.empty()) {
            ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
        }
    }

    // A mid-grey frame with the photograph, scaled by `scale`, pasted so that
    // its face centre lands near each of `faces`.
    cv::Mat frame_with(cv::Size size, const std::vector<cv::Point>& faces, double scale = 1.0) const
    {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(128, 128, 128));
        cv::Mat photo;
        cv::resize(photo_, photo, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const cv::Point in_photo(static_cast<int>(kFaceInPhoto.x * scale), static_cast<int>(kFaceInPhoto.y * scale));
        for (const cv::Point& at : faces) {
            const cv::Rect where = cv::Rect(at - in_photo, photo.size()) & cv::Rect(cv::Point(), size);
            photo(where - (at - in_photo)).copyTo(frame(where));
        }
        return frame;
    }

    // A finder that has just found the one face of `frame` with a
    // whole-frame search, and that face.
    static cv::Rect first_pass(opr::FaceSearch& search, const cv::Mat& frame)
    {
        const std::vector<cv::Rect> faces = search.find(frame, std::nullopt);
        EXPECT_TRUE(search.last_search().whole_frame) << "the first pass searches the whole frame";
        EXPECT_EQ(faces.size(), 1u);
        return faces.empty() ? cv::Rect() : faces.front();
    }

    cv::Mat photo_;
};

// A face moved by less than the region's margin is found by the region
// search alone, centred where the whole-frame detector centres it.
struct MoveCase {
    const char* name;
    cv::Size frame;
    cv::Point from;
    cv::Point by;  // in pixels; the margin is half the face's size, about 48 px
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class VisionFaceSearchMove : public VisionFaceSearch, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(VisionFaceSearchMove, RegionAloneFindsTheWholeFrameSearchsFace)
{
    const MoveCase& c = GetParam();
    opr::FaceSearch search;
    const cv::Rect followed = first_pass(search, frame_with(c.frame, {c.from}));
    ASSERT_FALSE(followed.empty());
    const double margin = search.options().region_margin * followed.width;
    ASSERT_LT(std::max(std::abs(c.by.x), std::abs(c.by.y)), margin) << "the case must move within the margin";

    const cv::Mat moved = frame_with(c.frame, {c.from + c.by});
    const std::vector<cv::Rect> faces = search.find(moved, followed);
    const opr::FaceSearch::Searched& searched = search.last_search();
    EXPECT_FALSE(searched.whole_frame);
    EXPECT_EQ(searched.shrunk_scale, 0);
    ASSERT_EQ(searched.regions.size(), 1u);
    EXPECT_EQ(searched.regions[0] & followed, followed) << "the region holds the followed face";
    EXPECT_LT(searched.regions[0].area(), moved.size().area() / 2) << "a region, not most of the frame";

    const std::vector<cv::Rect> whole = opr::detect_faces(moved);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_LE(distance(centre(faces[0]), centre(whole[0])), 2.0) << faces[0] << " against " << whole[0];
    // Near the region's edge a few of the windows the whole-frame search
    // groups reach outside the region, so the size may differ a little.
    EXPECT_NEAR(faces[0].width, whole[0].width, 0.05 * whole[0].width);
}

INSTANTIATE_TEST_SUITE_P(Moves, VisionFaceSearchMove,
                         ::testing::Values(MoveCase{"VgaStill", {640, 480}, {320, 240}, {0, 0}},
                                           MoveCase{"VgaRight", {640, 480}, {320, 240}, {30, 0}},
                                           MoveCase{"VgaUpLeft", {640, 480}, {300, 260}, {-25, -25}},
                                           MoveCase{"VgaToTheEdge", {640, 480}, {140, 240}, {-30, 10}},
                                           MoveCase{"HdDown", {1280, 720}, {800, 300}, {5, 35}},
                                           MoveCase{"QhdLeft", {960, 540}, {480, 270}, {-40, 3}}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(VisionFaceSearch, AFaceThatJumpedOutOfItsRegionIsFoundOnThatPass)
{
    opr::FaceSearch search;
    const cv::Rect followed = first_pass(search, frame_with({640, 480}, {{160, 200}}));
    ASSERT_FALSE(followed.empty());

    const cv::Mat jumped = frame_with({640, 480}, {{480, 280}});
    const std::vector<cv::Rect> faces = search.find(jumped, followed);
    const opr::FaceSearch::Searched& searched = search.last_search();
    ASSERT_EQ(searched.regions.size(), 2u) << "its old region, then the new one that confirms it";
    EXPECT_FALSE(searched.regions[0].contains({480, 280}));
    EXPECT_TRUE(searched.regions[1].contains({480, 280}));
    EXPECT_FALSE(searched.whole_frame);
    // The region found nothing, so the whole frame shrunk for a face of
    // about the followed one's size: as far as 24 px is that size over
    // size_range and one level more.
    const double smallest = std::max(followed.width, followed.height) / (1.5 * 1.2);
    EXPECT_NEAR(searched.shrunk_scale, 24 / smallest, 0.01);
    ASSERT_EQ(faces.size(), 1u);
    const std::vector<cv::Rect> whole = opr::detect_faces(jumped);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_LE(distance(centre(faces[0]), centre(whole[0])), 2.0) << "confirmed at full resolution";
    EXPECT_NEAR(faces[0].width, whole[0].width, 3);

    // Followed from there on by its region again.
    EXPECT_EQ(search.find(jumped, faces[0]).size(), 1u);
    EXPECT_FALSE(search.last_search().whole_frame);
}

TEST_F(VisionFaceSearch, AFaceBackAfterAnAbsenceIsFoundAtOnceByTheShrunkSearch)
{
    opr::FaceSearch search;
    const cv::Size size(1280, 720);
    const cv::Rect followed = first_pass(search, frame_with(size, {{400, 300}}));
    ASSERT_FALSE(followed.empty());
    const cv::Mat empty = frame_with(size, {});
    EXPECT_TRUE(search.find(empty, followed).empty());
    EXPECT_FALSE(search.last_search().whole_frame);
    EXPECT_LT(search.last_search().shrunk_scale, 360.0 / 720)
        << "just lost: the whole frame shrunk for a face of its size, further than with none followed";

    // Gone since the last pass: the region, then the whole frame shrunk.
    EXPECT_TRUE(search.find(empty, followed).empty());
    EXPECT_FALSE(search.last_search().whole_frame);
    EXPECT_DOUBLE_EQ(search.last_search().shrunk_scale, 360.0 / 720);

    const cv::Mat back = frame_with(size, {{900, 420}});
    const std::vector<cv::Rect> faces = search.find(back, followed);
    EXPECT_FALSE(search.last_search().whole_frame);
    EXPECT_GT(search.last_search().shrunk_scale, 0);
    ASSERT_EQ(faces.size(), 1u);
    const std::vector<cv::Rect> whole = opr::detect_faces(back);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_LE(distance(centre(faces[0]), centre(whole[0])), 2.0) << "confirmed at full resolution";
}

// A face coming into the picture while another is followed in its region,
// and a face too small for the shrunk search while none is followed, are
// both seen within whole_frame_every passes, by the full-resolution search.
TEST_F(VisionFaceSearch, AFaceComingInIsSeenWithinTheStatedPasses)
{
    for (const int every : {10, 4}) {
        SCOPED_TRACE(every);
        opr::FaceSearchOptions options;
        options.whole_frame_every = every;
        opr::FaceSearch search(options);
        const cv::Point first(150, 200), second(480, 280);
        cv::Rect followed = first_pass(search, frame_with({640, 480}, {first}));
        ASSERT_FALSE(followed.empty());
        // Some passes on one face, so that the second one comes in at some
        // point of the cycle rather than right after a whole-frame search.
        const cv::Mat one = frame_with({640, 480}, {first});
        for (int i = 0; i < every / 2 + 1; ++i) {
            const std::vector<cv::Rect> faces = search.find(one, followed);
            ASSERT_EQ(faces.size(), 1u);
            followed = faces.front();
        }

        const cv::Mat two = frame_with({640, 480}, {first, second});
        int passes = 0, region_and_share = 0;
        bool seen = false, cycle_done = false;
        while (!seen && passes < 3 * every) {
            const std::vector<cv::Rect> faces = search.find(two, followed);
            ++passes;
            const opr::FaceSearch::Searched& searched = search.last_search();
            region_and_share += !searched.whole_frame && searched.regions.size() == 1 && searched.share >= 0;
            cycle_done = searched.cycle_done;
            ASSERT_TRUE(face_near(faces, centre(followed), 10)) << "the followed face stays found";
            seen = face_near(faces, second, 20).has_value();
        }
        EXPECT_TRUE(seen);
        EXPECT_LE(passes, every);
        EXPECT_EQ(region_and_share, passes)
            << "each pass: the region and one share of the whole frame's windows, never the whole frame at once";
        EXPECT_TRUE(cycle_done) << "found when the cycle of shares is done";
    }
}

TEST_F(VisionFaceSearch, AFaceTooSmallForTheShrunkSearchIsSeenWithinTheStatedPasses)
{
    // About 35 pixels across in 720 lines: below the shrunk search's
    // smallest face there (24 * 720 / 360 = 48), above the detector's 24.
    const cv::Mat frame = frame_with({1280, 720}, {{700, 400}}, 0.36);
    const std::vector<cv::Rect> whole = opr::detect_faces(frame);
    ASSERT_EQ(whole.size(), 1u) << "the whole-frame detector finds the small face";
    ASSERT_LT(whole[0].width, 48);

    opr::FaceSearch search;
    search.find(frame_with({1280, 720}, {}), std::nullopt);  // the first pass, on an empty room
    int passes = 0;
    std::vector<cv::Rect> faces;
    while (faces.empty() && passes < 30) {
        faces = search.find(frame, std::nullopt);
        ++passes;
        EXPECT_GT(search.last_search().shrunk_scale, 0);
        EXPECT_FALSE(search.last_search().whole_frame);
    }
    EXPECT_LE(passes, search.options().whole_frame_every);
    EXPECT_TRUE(search.last_search().cycle_done) << "found by the full-resolution search spread over the cycle";
    EXPECT_EQ(faces, whole) << "grouped as the whole-frame search groups them";
}

TEST_F(VisionFaceSearch, ResetAndAFollowedFaceOutsideTheFrameSearchTheWholeFrame)
{
    const cv::Mat frame = frame_with({640, 480}, {{320, 240}});
    opr::FaceSearch search;
    const cv::Rect followed = first_pass(search, frame);
    search.find(frame, followed);
    EXPECT_FALSE(search.last_search().whole_frame);
    search.reset();
    EXPECT_EQ(search.find(frame, followed).size(), 1u);
    EXPECT_TRUE(search.last_search().whole_frame);

    // Nothing of the followed face in the picture: as if none were followed.
    search.find(frame, followed);
    const std::vector<cv::Rect> faces = search.find(frame, cv::Rect(700, 100, 90, 90));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GT(search.last_search().shrunk_scale, 0) << "640 x 480 is shrunk to 360 lines with no face followed";
    for (const cv::Rect& region : search.last_search().regions)
        EXPECT_TRUE(region.contains(centre(faces[0]))) << "only the found face is searched again, " << region;
}

// Frames of another size without a reset (the camera opened anew, or two
// sizes in turn): the followed face and the band come from the old size,
// and the first pass at the new size searches the whole frame as the first
// pass of all does, finding the detector's face on every frame from there.
TEST_F(VisionFaceSearch, AFrameOfAnotherSizeStartsAfresh)
{
    opr::FaceSearch search;
    std::optional<cv::Rect> followed = first_pass(search, frame_with({960, 540}, {{300, 200}}));
    for (int i = 0; i < 4; ++i) {
        const std::vector<cv::Rect> faces = search.find(frame_with({960, 540}, {{300 + 3 * i, 200}}), followed);
        ASSERT_EQ(faces.size(), 1u);
        followed = faces.front();
    }
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const cv::Mat frame = frame_with({1280, 720}, {{900 - 4 * i, 500}});
        const std::vector<cv::Rect> faces = search.find(frame, followed);
        EXPECT_EQ(search.last_search().whole_frame, i == 0);
        ASSERT_EQ(faces.size(), 1u);
        const std::vector<cv::Rect> whole = opr::detect_faces(frame);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_LE(distance(centre(faces[0]), centre(whole[0])), 2.0);
        followed = faces.front();
    }
}

TEST_F(VisionFaceSearch, UnusableFramesFindNothingAndDoNotThrow)
{
    const cv::Mat face_frame = frame_with({640, 480}, {{320, 240}});
    cv::Mat grey, bgra;
    cv::cvtColor(face_frame, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(face_frame, bgra, cv::COLOR_BGR2BGRA);
    for (const cv::Mat& frame : {cv::Mat(), grey, bgra, cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(200))}) {
        opr::FaceSearch search;
        for (const std::optional<cv::Rect>& followed :
             {std::optional<cv::Rect>(), std::optional<cv::Rect>({2, 2, 8, 8})}) {
            std::vector<cv::Rect> faces;
            ASSERT_NO_THROW(faces = search.find(frame, followed)) << "type " << frame.type();
            EXPECT_TRUE(faces.empty());
        }
    }
}

// Classic's search is the detector's own over the full frame with
// kScaleFactor and kMinNeighbors, whatever the finder has asked of the same
// classifier in between (other sizes, other pictures).
TEST_F(VisionFaceSearch, ClassicsSearchIsUnchangedBesideTheFinder)
{
    cv::CascadeClassifier own(kCascadePath);
    ASSERT_FALSE(own.empty());
    const cv::Mat frames[] = {frame_with({640, 480}, {{150, 200}, {480, 280}}), frame_with({1280, 720}, {{900, 300}}),
                              frame_with({960, 540}, {{300, 330}}, 0.6)};
    auto own_search = [&](const cv::Mat& frame) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        own.detectMultiScale(grey, faces, 1.2, 5);
        std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
            return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
        });
        return faces;
    };
    auto classic = [](const cv::Mat& frame) {
        std::vector<cv::Rect> faces = opr::detect_faces(frame);
        std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
            return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
        });
        return faces;
    };
    opr::FaceSearch search;
    for (int round = 0; round < 2; ++round) {
        for (const cv::Mat& frame : frames) {
            const std::vector<cv::Rect> expected = own_search(frame);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(classic(frame), expected);
            std::optional<cv::Rect> followed;
            for (int i = 0; i < 3; ++i) {
                const std::vector<cv::Rect> faces = search.find(frame, followed);
                if (!faces.empty())
                    followed = faces.front();
            }
            EXPECT_EQ(classic(frame), expected) << "after the finder's passes";

            if (expected.size() != 1)
                continue;  // which of two comes first depends on the detector's threads
            cv::Mat drawn = frame.clone();
            const opr::FaceResult r = opr::find_face(drawn, 40);
            ASSERT_TRUE(r.found);
            std::vector<cv::Rect> first = opr::detect_faces(frame);
            const opr::AimGeometry aim = opr::aim_geometry(first.front(), frame.size(), 40);
            EXPECT_DOUBLE_EQ(r.distance_from_center_X, aim.distance_from_center_X);
            EXPECT_DOUBLE_EQ(r.distance_from_center_Y, aim.distance_from_center_Y);
        }
    }
}

}  // namespace
