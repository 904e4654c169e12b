// SPDX-License-Identifier: GPL-3.0-or-later
// The neural face finder: the decoding of the network's outputs (synthetic
// outputs in, known faces out), the squares it searches, and, with the
// model, faces found where the photograph puts them, moved as it moves,
// rolled as the cascade cannot find them, and none in an empty room.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/neural_face.h"
#include "vision/opr.h"

namespace {

namespace fm = opr::face_model;

const std::string kModelPath = std::string(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";
const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";

float logit(float p) { return std::log(p / (1 - p)); }

// Outputs with every anchor scoring nothing, and a way to set one anchor.
struct Outputs {
    std::vector<float> scores = std::vector<float>(fm::kAnchors, -20.f);
    std::vector<float> boxes = std::vector<float>(static_cast<size_t>(fm::kAnchors) * fm::kValuesPerAnchor, 0.f);
    void set(int anchor, float score, std::vector<float> values)
    {
        scores[static_cast<size_t>(anchor)] = score;
        for (size_t i = 0; i < values.size(); ++i)
            boxes[static_cast<size_t>(anchor) * fm::kValuesPerAnchor + i] = values[i];
    }
};

// The index of anchor k of cell (x, y) of the 16 x 16 grid, or of the 8 x 8.
int fine_anchor(int x, int y, int k) { return (y * 16 + x) * 2 + k; }
int coarse_anchor(int x, int y, int k) { return 512 + (y * 8 + x) * 6 + k; }

TEST(VisionNeuralDecode, AnchorsAreTheTwoGridsInOutputOrder)
{
    const std::vector<cv::Point2f>& a = fm::anchors();
    ASSERT_EQ(a.size(), 896u);
    EXPECT_EQ(a[fine_anchor(0, 0, 0)], cv::Point2f(0.5f / 16, 0.5f / 16));
    EXPECT_EQ(a[fine_anchor(0, 0, 1)], a[fine_anchor(0, 0, 0)]) << "two anchors a cell";
    EXPECT_EQ(a[fine_anchor(5, 3, 1)], cv::Point2f(5.5f / 16, 3.5f / 16));
    EXPECT_EQ(a[coarse_anchor(0, 0, 0)], cv::Point2f(0.5f / 8, 0.5f / 8));
    EXPECT_EQ(a[coarse_anchor(2, 6, 5)], cv::Point2f(2.5f / 8, 6.5f / 8));
    EXPECT_EQ(a.back(), cv::Point2f(7.5f / 8, 7.5f / 8));
}

struct DecodeCase {
    const char* name;
    int anchor;
    float score;                // raw
    std::vector<float> values;  // offsets in input pixels
    bool found;
    cv::Rect2f box;  // in units of the input's side
    float probability;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class VisionNeuralDecodeOne : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(VisionNeuralDecodeOne, OneAnchorGivesItsFace)
{
    const DecodeCase& c = GetParam();
    Outputs out;
    out.set(c.anchor, c.score, c.values);
    const std::vector<opr::ScoredFace> faces = fm::decode(out.scores.data(), out.boxes.data());
    ASSERT_EQ(faces.size(), c.found ? 1u : 0u);
    if (!c.found)
        return;
    const opr::ScoredFace& f = faces[0];
    EXPECT_NEAR(f.box.x, c.box.x, 1e-5);
    EXPECT_NEAR(f.box.y, c.box.y, 1e-5);
    EXPECT_NEAR(f.box.width, c.box.width, 1e-5);
    EXPECT_NEAR(f.box.height, c.box.height, 1e-5);
    EXPECT_NEAR(f.score, c.probability, 1e-5);
    // Key point k: the anchor plus offsets 4 + 2k and 5 + 2k.
    const cv::Point2f a = fm::anchors()[static_cast<size_t>(c.anchor)];
    for (int k = 0; k < 6; ++k) {
        const float dx = c.values.size() > size_t(4 + 2 * k) ? c.values[4 + 2 * k] : 0;
        const float dy = c.values.size() > size_t(5 + 2 * k) ? c.values[5 + 2 * k] : 0;
        EXPECT_NEAR(f.keypoints[k].x, a.x + dx / 128, 1e-5) << k;
        EXPECT_NEAR(f.keypoints[k].y, a.y + dy / 128, 1e-5) << k;
    }
}

// Centre (cx, cy), size (w, h), all in input pixels over 128: the box.
cv::Rect2f box(float cx, float cy, float w, float h) { return {cx - w / 2, cy - h / 2, w, h}; }

INSTANTIATE_TEST_SUITE_P(
    Table, VisionNeuralDecodeOne,
    ::testing::Values(
        // Cell (3, 5) of the fine grid: centre (3.5, 5.5) / 16, moved by (4, -2) px of 128.
        DecodeCase{"FineGrid",
                   fine_anchor(3, 5, 1),
                   2.f,
                   {4, -2, 32, 40},
                   true,
                   box(3.5f / 16 + 4.f / 128, 5.5f / 16 - 2.f / 128, 0.25f, 0.3125f),
                   1 / (1 + std::exp(-2.f))},
        DecodeCase{"CoarseGrid",
                   coarse_anchor(6, 1, 4),
                   5.f,
                   {-8, 16, 64, 64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   true,
                   box(6.5f / 8 - 8.f / 128, 1.5f / 8 + 16.f / 128, 0.5f, 0.5f),
                   1 / (1 + std::exp(-5.f))},
        DecodeCase{"AtTheThreshold",
                   fine_anchor(0, 0, 0),
                   0.f,
                   {0, 0, 16, 16},
                   true,
                   box(0.5f / 16, 0.5f / 16, 0.125f, 0.125f),
                   0.5f},
        DecodeCase{"JustBelowTheThreshold", fine_anchor(8, 8, 0), -0.01f, {0, 0, 16, 16}, false, {}, 0},
        DecodeCase{"HugeScoreIsOne",
                   coarse_anchor(7, 7, 5),
                   1000.f,
                   {0, 0, 10, 10},
                   true,
                   box(7.5f / 8, 7.5f / 8, 10.f / 128, 10.f / 128),
                   1.f},
        DecodeCase{"NoWidthIsNoFace", fine_anchor(2, 2, 0), 3.f, {0, 0, 0, 16}, false, {}, 0},
        DecodeCase{"NegativeHeightIsNoFace", fine_anchor(2, 2, 1), 3.f, {0, 0, 16, -4}, false, {}, 0},
        DecodeCase{"NotANumberIsNoFace", fine_anchor(4, 4, 0), std::nanf(""), {0, 0, 16, 16}, false, {}, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(VisionNeuralDecode, NothingScoresNothingFound)
{
    Outputs out;
    EXPECT_TRUE(fm::decode(out.scores.data(), out.boxes.data()).empty());
    // A lower threshold lets a weak anchor through.
    out.set(fine_anchor(1, 1, 0), logit(0.3f), {0, 0, 20, 20});
    EXPECT_TRUE(fm::decode(out.scores.data(), out.boxes.data()).empty());
    EXPECT_EQ(fm::decode(out.scores.data(), out.boxes.data(), 0.25f).size(), 1u);
}

// Neighbouring anchors that see one face are blended into one, weighted by
// their scores; a second face apart stays a face of its own.
TEST(VisionNeuralDecode, OverlappingBoxesBlendIntoOneWeightedByScore)
{
    Outputs out;
    // Two anchors of one cell on one face: boxes 0.25 wide, 4 px apart.
    out.set(coarse_anchor(2, 2, 0), logit(0.9f), {-2, 0, 32, 32, 2, 2});
    out.set(coarse_anchor(2, 2, 1), logit(0.6f), {2, 0, 32, 32, -2, -2});
    // Another face far from them.
    out.set(fine_anchor(13, 12, 0), logit(0.7f), {0, 0, 16, 16});
    const std::vector<opr::ScoredFace> faces = fm::blend(fm::decode(out.scores.data(), out.boxes.data()));
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_NEAR(faces[0].score, 0.9f, 1e-5) << "the best of the group, best first";
    EXPECT_NEAR(faces[1].score, 0.7f, 1e-5);
    const float cx = 2.5f / 8 + (0.9f * -2 + 0.6f * 2) / 1.5f / 128;
    EXPECT_NEAR(faces[0].box.x + faces[0].box.width / 2, cx, 1e-5);
    EXPECT_NEAR(faces[0].box.width, 0.25f, 1e-5);
    EXPECT_NEAR(faces[0].keypoints[0].x, 2.5f / 8 + (0.9f * 2 + 0.6f * -2) / 1.5f / 128, 1e-5);
    EXPECT_NEAR(faces[1].box.x + faces[1].box.width / 2, 13.5f / 16, 1e-5);

    // Overlapping by no more than the threshold: two faces.
    std::vector<opr::ScoredFace> apart(2);
    apart[0].box = {0, 0, 1, 1};
    apart[0].score = 0.8f;
    apart[1].box = {0.5f, 0, 1, 1};  // intersection over union 1/3
    apart[1].score = 0.9f;
    EXPECT_EQ(fm::blend(apart, 0.4f).size(), 2u);
    EXPECT_EQ(fm::blend(apart, 0.3f).size(), 1u);
}

// The whole picture's squares: coarsest first, the first the letterboxed
// picture, and every face too small for the level above lies wholly in a
// square of the next one, down to the smallest face looked for.
TEST(VisionNeuralSquares, EveryFaceFitsWhollyInASquareOfItsLevel)
{
    const opr::NeuralSearchOptions options;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(960, 540), cv::Size(1280, 720), cv::Size(480, 640)}) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        const auto levels = opr::NeuralFaceSearch::levels(size, options);
        ASSERT_GE(levels.size(), 2u);
        const int longer = std::max(size.width, size.height);
        ASSERT_EQ(levels[0].size(), 1u);
        EXPECT_EQ(levels[0][0], cv::Rect((size.width - longer) / 2, (size.height - longer) / 2, longer, longer));
        EXPECT_LE(options.smallest_share * levels.back().front().width, options.smallest_face);
        for (size_t l = 1; l < levels.size(); ++l) {
            const int side = levels[l].front().width;
            // The largest face this level must hold whole: the level above's smallest.
            const int face = static_cast<int>(std::floor(options.smallest_share * levels[l - 1].front().width));
            for (const cv::Rect& square : levels[l]) {
                EXPECT_EQ(square.width, side);
                EXPECT_EQ(square.height, side);
                EXPECT_EQ(square & cv::Rect(cv::Point(), size), square) << "inside the picture";
            }
            for (int y = 0; y + face <= size.height; y += 7)
                for (int x = 0; x + face <= size.width; x += 7) {
                    const cv::Rect f(x, y, face, face);
                    bool held = false;
                    for (const cv::Rect& square : levels[l])
                        held = held || (square & f) == f;
                    ASSERT_TRUE(held) << "level " << l << " face " << f;
                }
        }
    }
}

TEST(VisionNeuralModel, AMissingModelLeavesTheFinderOffAndFindingNothing)
{
    opr::NeuralFaceSearch search;
    EXPECT_FALSE(search.ready());
    EXPECT_FALSE(search.load("/nonexistent/face_model.onnx"));
    EXPECT_FALSE(search.ready());
    EXPECT_NE(search.why_not_ready().find("/nonexistent/face_model.onnx"), std::string::npos) << search.why_not_ready();
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(128));
    EXPECT_TRUE(search.find(frame, std::nullopt).empty());
    EXPECT_TRUE(search.find(frame, cv::Rect(100, 100, 80, 80)).empty());

    // A file that is not a model.
    const std::string junk = testing::TempDir() + "not_a_model.onnx";
    std::ofstream(junk) << "not a network";
    EXPECT_FALSE(search.load(junk));
    EXPECT_FALSE(search.ready());
    EXPECT_FALSE(search.why_not_ready().empty());
}

// With the model: the photograph composited into camera-sized frames.
class VisionNeuralFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::ifstream(kModelPath).good())
            GTEST_SKIP() << "no model at " << kModelPath << " (scripts/setup.sh fetches it)";
        photo_ = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo_.empty()) << kPhotoPath;
        ASSERT_TRUE(search_.load(kModelPath)) << search_.why_not_ready();
    }

    // A grey room with the photograph, turned by `roll` degrees and scaled
    // by `scale`, its middle at `at`.
    cv::Mat frame_with(cv::Size size, std::optional<cv::Point> at, double roll = 0, double scale = 1) const
    {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(120, 128, 135));
        cv::rectangle(frame, cv::Rect(size.width / 10, size.height / 8, size.width / 5, size.height / 3),
                      cv::Scalar(90, 110, 150), cv::FILLED);  // a picture on the wall
        if (!at)
            return frame;
        cv::Mat photo;
        const cv::Point2f middle(photo_.cols / 2.f, photo_.rows / 2.f);
        const cv::Mat turn = cv::getRotationMatrix2D(middle, roll, scale);
        cv::Mat moved = turn.clone();
        moved.at<double>(0, 2) += at->x - middle.x;
        moved.at<double>(1, 2) += at->y - middle.y;
        cv::Mat mask(photo_.size(), CV_8UC1, cv::Scalar(255)), placed_mask;
        cv::warpAffine(photo_, photo, moved, size);
        cv::warpAffine(mask, placed_mask, moved, size);
        photo.copyTo(frame, placed_mask);
        return frame;
    }

    // Where the cascade centres the photograph's face in `frame`.
    static cv::Point2f cascade_centre(const cv::Mat& frame)
    {
        if (opr::face_cascade.empty()) {
            EXPECT_TRUE(opr::load_face_cascade(kCascadePath));
        }
        const std::vector<cv::Rect> faces = opr::detect_faces(frame);
        EXPECT_EQ(faces.size(), 1u) << "the cascade's face to compare with";
        return faces.empty() ? cv::Point2f(-1000, -1000) : centre(faces[0]);
    }

    static cv::Point2f centre(const cv::Rect& r) { return {r.x + r.width / 2.f, r.y + r.height / 2.f}; }

    cv::Mat photo_;
    opr::NeuralFaceSearch search_;
};

TEST_F(VisionNeuralFace, FindsThePhotographsFaceAndFollowsItMovedByKnownPixels)
{
    const cv::Size size(960, 540);
    const cv::Point at(600, 260);
    const std::vector<cv::Rect> first = search_.find(frame_with(size, at), std::nullopt);
    ASSERT_EQ(first.size(), 1u) << "the first pass searches the coarse squares";
    EXPECT_FALSE(search_.last_search().region);
    EXPECT_GT(search_.last_scores().at(0), 0.7f);
    const cv::Mat still_frame = frame_with(size, at);
    // Answered as the cascade answers it: within 3 % of the face's width.
    EXPECT_LT(cv::norm(centre(first[0]) - cascade_centre(still_frame)), 0.03 * first[0].width);
    EXPECT_GT(first[0].width, 60);
    EXPECT_LT(first[0].width, 140);

    // Moved by known pixels: the region's square follows the face, and the
    // face found moves by as much (to a pixel or two of the network's own),
    // from where the region found it before the move.
    std::vector<cv::Rect> still = search_.find(frame_with(size, at), first[0]);
    ASSERT_EQ(still.size(), 1u);
    const cv::Rect before = still[0];
    cv::Rect followed = before;
    for (const cv::Point by : {cv::Point(15, 0), cv::Point(-20, 12), cv::Point(5, -25), cv::Point(-40, 0)}) {
        SCOPED_TRACE(cv::format("by %d,%d", by.x, by.y));
        const cv::Point now = at + by;
        const std::vector<cv::Rect> faces = search_.find(frame_with(size, now), followed);
        ASSERT_TRUE(search_.last_search().region);
        const cv::Rect region = *search_.last_search().region;
        EXPECT_EQ(region.width, region.height);
        EXPECT_NEAR(region.width, 3.0 * std::max(followed.width, followed.height), 1.0);
        // Centred on the network's own centre of the followed face: a little
        // below and right of the cascade's, which the face is answered in.
        const cv::Point2f network(centre(followed).x + 0.010f * followed.width,
                                  centre(followed).y + 0.098f * followed.width);
        EXPECT_LE(cv::norm(centre(region) - network), 1.5) << "centred on the followed face";
        ASSERT_FALSE(faces.empty());
        const cv::Point2f moved = centre(faces[0]) - centre(before);
        EXPECT_NEAR(moved.x, by.x, 3.0);
        EXPECT_NEAR(moved.y, by.y, 3.0);
        EXPECT_NEAR(faces[0].width, before.width, 0.08 * before.width);
        // Near the picture's edge the square reaches outside it: still found.
        followed = faces[0];
    }
    const cv::Point edge(70, 260);
    std::vector<cv::Rect> faces = search_.find(frame_with(size, edge), std::nullopt);
    for (int i = 0; i < 8 && faces.empty(); ++i)
        faces = search_.find(frame_with(size, edge), std::nullopt);
    ASSERT_FALSE(faces.empty());
    const std::vector<cv::Rect> at_edge = search_.find(frame_with(size, edge), faces[0]);
    ASSERT_TRUE(search_.last_search().region);
    EXPECT_LT(search_.last_search().region->x, 0) << "the square reaches past the left edge";
    ASSERT_FALSE(at_edge.empty());
    EXPECT_LT(cv::norm(centre(at_edge[0]) - cascade_centre(frame_with(size, edge))), 0.03 * at_edge[0].width);
}

TEST_F(VisionNeuralFace, ARolledFaceTheCascadeMissesIsFound)
{
    if (opr::face_cascade.empty()) {
        ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
    }
    const cv::Size size(960, 540);
    const cv::Point at(420, 280);
    const cv::Mat rolled = frame_with(size, at, 30);
    EXPECT_TRUE(opr::detect_faces(rolled).empty()) << "the frontal cascade misses a face rolled by 30 degrees";
    std::vector<cv::Rect> faces = search_.find(rolled, std::nullopt);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_LT(cv::norm(centre(faces[0]) - cv::Point2f(at)), 20.0);
    // And followed in its region.
    faces = search_.find(frame_with(size, at + cv::Point(10, 4), 30), faces[0]);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_TRUE(search_.last_search().region);
}

TEST_F(VisionNeuralFace, AnEmptyRoomHasNoFaceOnAnyPass)
{
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(960, 540), cv::Size(1280, 720)}) {
        const cv::Mat empty = frame_with(size, std::nullopt);
        // Over a whole cycle of the picture's squares.
        for (int pass = 0; pass < 120; ++pass)
            ASSERT_TRUE(search_.find(empty, std::nullopt).empty()) << size << " pass " << pass;
    }
}

// A face moved out of its region on one pass is found again on that pass,
// by the squares of the level that holds a face of its size; one that
// comes into the picture beside the followed one is seen within a cycle.
TEST_F(VisionNeuralFace, AJumpedFaceIsFoundOnThatPass)
{
    const cv::Size size(960, 540);
    const std::vector<cv::Rect> first = search_.find(frame_with(size, cv::Point(250, 250)), std::nullopt);
    ASSERT_EQ(first.size(), 1u);
    const cv::Point there(720, 300);
    const std::vector<cv::Rect> faces = search_.find(frame_with(size, there), first[0]);
    ASSERT_EQ(faces.size(), 1u);
    // Found by a square of the whole picture, where the face is small: less
    // close than in its region.
    EXPECT_LT(cv::norm(centre(faces[0]) - cascade_centre(frame_with(size, there))), 0.1 * faces[0].width);
    EXPECT_GE(search_.last_search().squares.size(), 2u);
}

// A frame of another size starts afresh: the coarse squares at once.
TEST_F(VisionNeuralFace, AFrameOfAnotherSizeStartsAfresh)
{
    std::vector<cv::Rect> faces = search_.find(frame_with({960, 540}, cv::Point(300, 250)), std::nullopt);
    ASSERT_EQ(faces.size(), 1u);
    faces = search_.find(frame_with({1280, 720}, cv::Point(900, 400)), faces[0]);
    EXPECT_FALSE(search_.last_search().region) << "the followed face belongs to the old size";
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_LT(cv::norm(centre(faces[0]) - cascade_centre(frame_with({1280, 720}, cv::Point(900, 400)))),
              0.1 * faces[0].width);
}

}  // namespace
