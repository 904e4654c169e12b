// SPDX-License-Identifier: GPL-3.0-or-later
// The "Smooth" profile's face finder over the rig's frames of a face that
// moves as people do, against the whole-frame detector on the same frames:
// it must find the face wherever the detector does, centred where the
// detector centres it, through the drift, the jumps and an absence.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/moving_face.h"
#include "vision/face_search.h"
#include "vision/opr.h"

namespace {

// Both paths come from build-time macros, so the test reads the cascade and the photograph from
// the source and test-data trees wherever it is built.
const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";

struct SequenceCase {
    const char* name;
    cv::Size size;
    // Number of frames to run; every threshold below scales with it.
    long frames;
};

// Lets gtest print the case by its name rather than dumping the struct's bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class VisionFaceSearchSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(VisionFaceSearchSequence, FindsTheDetectorsFaceOnItsFrames)
{
    const SequenceCase& c = GetParam();
    const cv::Mat photo = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << kPhotoPath;
    // The cascade is process-wide state, so it is loaded only when no earlier test has loaded it.
    if (opr::face_cascade.empty()) {
        ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
    }
    zarvo_test::MovingFace sequence(c.size, photo);
    opr::FaceSearch search;
    zarvo_test::Follower follower;
    zarvo_test::FinderTally tally;
    // Counts passes where the last search neither covered the whole frame nor used a shrunk scale.
    long region_only = 0;
    std::string missed;
    for (long n = 0; n < c.frames; ++n) {
        const cv::Mat frame = sequence.frame(n);
        // The follower's face from the previous frame steers this search, so find must come before
        // update on each frame.
        const std::vector<cv::Rect> faces = search.find(frame, follower.followed());
        region_only += search.last_search().whole_frame || search.last_search().shrunk_scale > 0 ? 0 : 1;
        follower.update(faces);
        // A frame is listed as missed when the tally gained a frame with a face but no found face.
        const long found_before = tally.found, with_face_before = tally.with_face;
        tally.add(sequence.face_point(n), opr::detect_faces(frame), faces);
        if (tally.with_face > with_face_before && tally.found == found_before)
            missed += " " + std::to_string(n);
    }
    // With 200 frames, 200 * 9 / 10 is 180, so the detector must see the face on at least 181.
    ASSERT_GT(tally.with_face, c.frames * 9 / 10) << "the detector should find the face on nearly every frame";
    EXPECT_GE(tally.found_share(), 0.99) << "frames the finder missed:" << missed;
    EXPECT_GE(tally.close_share(), 0.95) << "largest centre difference " << tally.largest_error << " px";
    // With 600 frames, more than 300 passes must have searched only the region.
    EXPECT_GT(region_only, c.frames / 2) << "most passes search only the region";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VisionFaceSearchSequence,
    ::testing::Values(SequenceCase{"VgaTwoJumps", {640, 480}, 200}, SequenceCase{"WholeCycleVga", {640, 480}, 600},
                      SequenceCase{"WholeCycleQhd", {960, 540}, 600}, SequenceCase{"WholeCycleHd", {1280, 720}, 600}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

}  // namespace
