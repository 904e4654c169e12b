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
        const double off =
            cv::norm(zarvo_test::Follower::centre(*neural) - zarvo_test::Follower::centre(*cascade)) / cascade->width;
        worst = std::max(worst, off);
        close += off <= 0.03 ? 1 : 0;
    }
    RecordProperty("cascade_frames", static_cast<int>(with_face));
    RecordProperty("neural_alone", static_cast<int>(alone));
    ASSERT_GT(with_face, c.frames * 9 / 10);
    EXPECT_GE(static_cast<double>(found) / with_face, 0.99) << "frames missed:" << missed;
    EXPECT_GE(static_cast<double>(close) / with_face, 0.99)
        << "centre within 3 % of the face's width; worst " << 100 * worst << " %";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NeuralOnTheRigsPath,
    ::testing::Values(SequenceCase{"QhdTwoJumps", {960, 540}, 200}, SequenceCase{"WholeCycleVga", {640, 480}, 600},
                      SequenceCase{"WholeCycleQhd", {960, 540}, 600}, SequenceCase{"WholeCycleHd", {1280, 720}, 600}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// --- Turned and tilted, with cuts ----------------------------------------------------

// The rig's empty room, and the photograph pasted into it as a head that
// rolls up to 35 degrees either way and turns (squeezed across to 55 % of
// its width), drifting about; every 90 frames the last 15 are the empty
// room (a cut), and the face comes back elsewhere.
class TurningFace {
public:
    static constexpr int kShot = 90, kEmpty = 15;

    TurningFace(cv::Size size, const cv::Mat& photo) : size_(size), photo_(photo)
    {
        const rig::Scene scene(size.width / 60.0, size, photo);
        room_ = scene.render({90, 90}, std::nullopt);
        // A soft oval over the head and shoulders, so no rectangle's edge shows.
        mask_ = cv::Mat(photo.size(), CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask_, cv::Point(photo.cols / 2, photo.rows / 2), cv::Size(photo.cols / 2 - 4, photo.rows / 2 - 4),
                    0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::GaussianBlur(mask_, mask_, cv::Size(9, 9), 0);
    }

    static bool shows_face(long n) { return n % kShot < kShot - kEmpty; }
    double roll(long n) const { return 35 * std::sin(2 * M_PI * n / 120.0); }
    double squeeze(long n) const { return 0.55 + 0.45 * std::abs(std::cos(2 * M_PI * n / 150.0)); }

    cv::Mat frame(long n) const
    {
        cv::Mat picture = room_.clone();
        if (!shows_face(n))
            return picture;
        const long shot = n / kShot;
        const double scale = size_.height / 540.0 * (0.9 + 0.15 * ((shot * 7) % 3));
        const cv::Point2d place(size_.width * (0.3 + 0.4 * ((shot * 5) % 4) / 3.0) + 20 * std::sin(n / 9.0),
                                size_.height * 0.5 + 10 * std::sin(n / 13.0));
        // Squeezed across about the photograph's middle, then rolled and
        // scaled about it, its middle at `place`.
        const cv::Point2f middle(photo_.cols / 2.f, photo_.rows / 2.f);
        cv::Mat m = cv::getRotationMatrix2D(middle, roll(n), scale);
        m.col(0) *= squeeze(n);
        const cv::Mat moved_middle = m * (cv::Mat_<double>(3, 1) << middle.x, middle.y, 1);
        m.at<double>(0, 2) += place.x - moved_middle.at<double>(0);
        m.at<double>(1, 2) += place.y - moved_middle.at<double>(1);
        cv::Mat face, weight;
        cv::warpAffine(photo_, face, m, size_);
        cv::warpAffine(mask_, weight, m, size_);
        cv::Mat w;
        weight.convertTo(w, CV_32F, 1 / 255.0);
        cv::Mat w3;
        cv::cvtColor(w, w3, cv::COLOR_GRAY2BGR);
        cv::Mat a, b;
        face.convertTo(a, CV_32FC3);
        picture.convertTo(b, CV_32FC3);
        cv::Mat blended = a.mul(w3) + b.mul(cv::Scalar::all(1) - w3);
        blended.convertTo(picture, CV_8UC3);
        return picture;
    }

private:
    cv::Size size_;
    cv::Mat photo_, room_, mask_;
};

class NeuralTurning : public NeuralFootage, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NeuralTurning, AHeadThatTurnsAndTiltsStaysFoundWhereTheCascadeLosesIt)
{
    const cv::Size size = GetParam().size;
    const long frames = GetParam().frames;
    {
        const TurningFace footage(size, photo_);
        search_.reset();
        zarvo_test::Follower follower;
        long shown = 0, found = 0, empty = 0, empty_clear = 0, by_cascade = 0;
        bool following = false;  // since the first frame found after a cut
        std::string missed;
        for (long n = 0; n < frames; ++n) {
            const cv::Mat frame = footage.frame(n);
            const std::vector<cv::Rect> faces = search_.find(frame, follower.followed());
            follower.update(faces);
            if (!TurningFace::shows_face(n)) {
                following = false;
                ++empty;
                empty_clear += faces.empty() ? 1 : 0;
                continue;
            }
            following = following || !faces.empty();
            by_cascade += opr::detect_faces(frame).empty() ? 0 : 1;
            if (!following)
                continue;
            ++shown;
            found += faces.empty() ? 0 : 1;
            if (faces.empty())
                missed += " " + std::to_string(n);
        }
        RecordProperty(cv::format("cascade_found_%dx%d", size.width, size.height), static_cast<int>(by_cascade));
        const long shots = frames / TurningFace::kShot;
        ASSERT_GT(shown, shots * (TurningFace::kShot - TurningFace::kEmpty - 3)) << "followed soon after each cut";
        EXPECT_GE(static_cast<double>(found) / shown, 0.99) << "frames missed:" << missed;
        EXPECT_GE(static_cast<double>(empty_clear) / empty, 0.99) << "a face in the empty room";
        EXPECT_LT(by_cascade, shown * 9 / 10) << "footage the cascade loses the face in";
    }
}

INSTANTIATE_TEST_SUITE_P(Footage, NeuralTurning,
                         ::testing::Values(SequenceCase{"QhdTwoShots", {960, 540}, 180},
                                           SequenceCase{"WholeCycleQhd", {960, 540}, 540},
                                           SequenceCase{"WholeCycleHd", {1280, 720}, 540}),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
