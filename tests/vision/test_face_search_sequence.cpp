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

const std::string kCascadePath = std::string(ZARVO_SOURCE_DIR) + "/data/haarcascade_frontalface_default.xml";
const std::string kPhotoPath = std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg";

cv::Point centre(const cv::Rect& r) { return opr::aim_geometry(r, {1, 1}, 0).face_center; }

// The face of `faces` that holds `point`.
std::optional<cv::Rect> face_holding(const std::vector<cv::Rect>& faces, cv::Point2d point)
{
    for (const cv::Rect& face : faces)
        if (face.contains(cv::Point(static_cast<int>(point.x), static_cast<int>(point.y))))
            return face;
    return std::nullopt;
}

struct SequenceCase {
    const char* name;
    cv::Size size;
    long frames;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class VisionFaceSearchSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(VisionFaceSearchSequence, FindsTheDetectorsFaceOnItsFrames)
{
    const SequenceCase& c = GetParam();
    const cv::Mat photo = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << kPhotoPath;
    if (opr::face_cascade.empty()) {
        ASSERT_TRUE(opr::load_face_cascade(kCascadePath));
    }
    zarvo_test::MovingFace sequence(c.size, photo);
    opr::FaceSearch search;
    std::optional<cv::Rect> followed;
    long with_face = 0, found = 0, close = 0, region_only = 0;
    for (long n = 0; n < c.frames; ++n) {
        const cv::Mat frame = sequence.frame(n);
        const std::vector<cv::Rect> faces = search.find(frame, followed);
        region_only += search.last_search().whole_frame || search.last_search().shrunk_scale > 0 ? 0 : 1;
        // Follows the face nearest the one followed, as "Smooth" does.
        if (!faces.empty()) {
            const cv::Point last = followed ? centre(*followed) : centre(faces.front());
            followed = *std::min_element(faces.begin(), faces.end(), [&](const cv::Rect& a, const cv::Rect& b) {
                return cv::norm(centre(a) - last) < cv::norm(centre(b) - last);
            });
        }
        const std::optional<cv::Point2d> truth = sequence.face_point(n);
        const std::optional<cv::Rect> by_detector =
            truth ? face_holding(opr::detect_faces(frame), *truth) : std::nullopt;
        if (!by_detector)
            continue;
        ++with_face;
        const std::optional<cv::Rect> by_finder = face_holding(faces, *truth);
        if (!by_finder) {
            ADD_FAILURE() << "frame " << n << ": the detector found " << *by_detector << ", the finder nothing";
            continue;
        }
        ++found;
        if (cv::norm(centre(*by_finder) - centre(*by_detector)) <= 2)
            ++close;
    }
    ASSERT_GT(with_face, c.frames * 9 / 10) << "the detector should find the face on nearly every frame";
    EXPECT_GE(found, with_face * 99 / 100);
    EXPECT_GE(close, with_face * 95 / 100);
    EXPECT_GT(region_only, c.frames / 2) << "most passes search only the region";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VisionFaceSearchSequence,
    ::testing::Values(SequenceCase{"VgaTwoJumps", {640, 480}, 200}, SequenceCase{"WholeCycleVga", {640, 480}, 600},
                      SequenceCase{"WholeCycleQhd", {960, 540}, 600}, SequenceCase{"WholeCycleHd", {1280, 720}, 600}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

}  // namespace
