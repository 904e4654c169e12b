// SPDX-License-Identifier: GPL-3.0-or-later
// The neural face finder over footage: the rig's room with the moving face
// of the cascade's own sequence (it must find the face wherever the cascade
// does, centred as the cascade centres it), and footage made from the
// test photograph turned, rolled and squeezed as a head that tilts and
// turns, with cuts to the empty room, where the cascade loses the face and
// the neural finder must not.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/moving_face.h"
#include "tests/support/turning_face.h"
#include "tools/rig/rig.h"
#include "vision/neural_face.h"
#include "vision/opr.h"

namespace {

const std::string kModelPath = std::string(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";
const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";

class NeuralFootage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::ifstream(kModelPath).good())
            GTEST_SKIP() << "no model at " << kModelPath << " (scripts/setup.sh fetches it)";
        photo_ = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo_.empty()) << kPhotoPath;
        if (opr::face_cascade.empty()) {
            ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
        }
        ASSERT_TRUE(search_.load(kModelPath)) << search_.why_not_ready();
    }
    cv::Mat photo_;
    opr::NeuralFaceSearch search_;
};

// --- The rig's moving face, against the cascade ----------------------------------

struct SequenceCase {
    const char* name;
    cv::Size size;
    long frames;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class NeuralOnTheRigsPath : public NeuralFootage, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NeuralOnTheRigsPath, FindsTheCascadesFaceCentredAsItIs)
{
    const SequenceCase& c = GetParam();
    zarvo_test::MovingFace sequence(c.size, photo_);
    zarvo_test::Follower follower;
    long with_face = 0, found = 0, close = 0, alone = 0;
    double worst = 0;
    std::string missed;
    for (long n = 0; n < c.frames; ++n) {
        const cv::Mat frame = sequence.frame(n);
        const std::vector<cv::Rect> faces = search_.find(frame, follower.followed());
        follower.update(faces);
        const std::optional<cv::Point2d> where = sequence.face_point(n);
        if (!where)
            continue;
        const auto cascade = zarvo_test::FinderTally::holding(opr::detect_faces(frame), *where);
        const auto neural = zarvo_test::FinderTally::holding(faces, *where);
        if (!cascade) {
            alone += neural ? 1 : 0;
            continue;
        }
        ++with_face;
        if (!neural) {
            missed += " " + std::to_string(n);
            continue;
        }
        ++found;
        // Both centres are whole pixels (as the aiming takes them), which is
        // up to a pixel each way of the difference: at 640 x 480, where 3 %
        // of the face's width is 3 pixels, that rounding is a third of it.
        const double off =
            cv::norm(zarvo_test::Follower::centre(*neural) - zarvo_test::Follower::centre(*cascade)) / cascade->width;
        worst = std::max(worst, off);
        close += off * cascade->width <= 0.03 * cascade->width + std::sqrt(2.0) ? 1 : 0;
    }
    RecordProperty("cascade_frames", static_cast<int>(with_face));
    RecordProperty("neural_alone", static_cast<int>(alone));
    ASSERT_GT(with_face, c.frames * 9 / 10);
    EXPECT_GE(static_cast<double>(found) / with_face, 0.99) << "frames missed:" << missed;
    EXPECT_GE(static_cast<double>(close) / with_face, 0.99)
        << "centre within 3 % of the face's width (and the centres' rounding); worst " << 100 * worst << " %";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NeuralOnTheRigsPath,
    ::testing::Values(SequenceCase{"QhdTwoJumps", {960, 540}, 200}, SequenceCase{"WholeCycleVga", {640, 480}, 600},
                      SequenceCase{"WholeCycleQhd", {960, 540}, 600}, SequenceCase{"WholeCycleHd", {1280, 720}, 600}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// --- Turned and tilted, with cuts ----------------------------------------------------

class NeuralTurning : public NeuralFootage, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NeuralTurning, AHeadThatTurnsAndTiltsStaysFoundWhereTheCascadeLosesIt)
{
    const cv::Size size = GetParam().size;
    const long frames = GetParam().frames;
    {
        const zarvo_test::TurningFace footage(size, photo_);
        search_.reset();
        zarvo_test::Follower follower;
        zarvo_test::TurningTally t;
        for (long n = 0; n < frames; ++n) {
            const cv::Mat frame = footage.frame(n);
            const std::vector<cv::Rect> faces = search_.find(frame, follower.followed());
            follower.update(faces);
            // The detector on every third frame that counts: it is the slow part.
            if (t.add(n, !faces.empty()) && t.shown % 3 == 0)
                t.detector_found(!opr::detect_faces(frame).empty());
        }
        RecordProperty(cv::format("cascade_found_%dx%d", size.width, size.height), static_cast<int>(t.detector));
        const long shots = frames / zarvo_test::TurningFace::kShot;
        ASSERT_GT(t.shown, shots * (zarvo_test::TurningFace::kShot - zarvo_test::TurningFace::kEmpty - 3))
            << "followed soon after each cut";
        EXPECT_GE(static_cast<double>(t.found) / t.shown, 0.99) << "frames missed:" << t.missed;
        EXPECT_GE(static_cast<double>(t.clear) / t.empty, 0.99) << "a face in the empty room";
        EXPECT_LT(t.detector, t.asked * 9 / 10) << "footage the cascade loses the face in";
    }
}

// The fast case at 960 x 540; the slow one, two shots, at 1280 x 720.
// zarvo-finder-bench runs six shots at both sizes.
INSTANTIATE_TEST_SUITE_P(Footage, NeuralTurning,
                         ::testing::Values(SequenceCase{"QhdTwoShots", {960, 540}, 180},
                                           SequenceCase{"WholeCycleHd", {1280, 720}, 180}),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
