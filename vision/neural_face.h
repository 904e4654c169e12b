// SPDX-License-Identifier: GPL-3.0-or-later
// The neural face finder, a choice for the "Smooth" profile beside the
// cascade: a small single-shot face detection network (input 128 x 128 RGB,
// 896 anchors) run through OpenCV's dnn module. It finds faces turned,
// tilted and rolled that the frontal cascade misses, at a fraction of the
// cascade's cost, because it looks first at a square crop around the face
// it follows, where the face fills the network's input.
//
// The model is not part of the repository: scripts/fetch-face-model.sh
// fetches it at setup. Without it the finder reports itself not ready and
// finds nothing; the cascade is used as before.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace opr {

// The model's file, looked for in the working directory as the cascade's is.
inline constexpr const char* kFaceModelFile = "face_detection_front_128x128_barracuda.onnx";

// One face the network reports: its box and six key points (the eyes, the
// nose tip, the mouth, the ear tragions) in the units of the picture it was
// given, with its score (0 to 1).
struct ScoredFace {
    cv::Rect2f box;
    std::array<cv::Point2f, 6> keypoints{};
    float score = 0;
};

namespace face_model {

// The input's side in pixels, and the outputs' anchors: a 16 x 16 grid with
// 2 anchors per cell (stride 8), then an 8 x 8 grid with 6 (stride 16).
inline constexpr int kInputSize = 128;
inline constexpr int kAnchors = 16 * 16 * 2 + 8 * 8 * 6;  // 896
inline constexpr int kValuesPerAnchor = 16;               // box 4, key points 6 x 2
// Scores below this are not faces; boxes overlapping by more than this
// (intersection over union) are one face.
inline constexpr float kMinScore = 0.5f;
inline constexpr float kSameFace = 0.3f;

// The anchors' centres, in units of the input's side (0 to 1), in the
// order of the outputs.
const std::vector<cv::Point2f>& anchors();

// The faces of one run: `scores` holds kAnchors raw scores (logits) and
// `boxes` kAnchors x kValuesPerAnchor offsets in input pixels, both in the
// anchors' order. Boxes and key points come out in units of the input's
// side; faces scoring below `min_score` are left out. Not blended.
std::vector<ScoredFace> decode(const float* scores, const float* boxes, float min_score = kMinScore);

// One face for each group of boxes that overlap by more than `same_face`:
// the group's boxes and key points averaged with their scores as weights,
// with the best score of the group; best first.
std::vector<ScoredFace> blend(std::vector<ScoredFace> faces, float same_face = kSameFace);

}  // namespace face_model

// The network itself, loaded from a file.
class FaceModel {
public:
    // Loads the model; false, with why() saying so, when the file is missing
    // or is not this model.
    bool load(const std::string& path);
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // The faces in `square` of a blue-green-red picture: the part of it
    // that lies outside the picture is black. Boxes in the picture's pixels,
    // blended, best first.
    std::vector<ScoredFace> detect(const cv::Mat& picture, const cv::Rect& square);

private:
    cv::dnn::Net net_;
    std::vector<std::string> outputs_;
    bool ready_ = false;
    std::string why_ = "not loaded";
    cv::Mat crop_, input_, rgb_, blob_;
};

struct NeuralSearchOptions {
    // The square searched around the followed face: this many times its size.
    double region_size = 3.0;
    // The smallest face, as a share of a square's side, that the network
    // finds well; the whole picture's squares are made for it.
    double smallest_share = 0.12;
    // Faces smaller than this many pixels are not looked for over the whole
    // picture (the cascade's smallest is 24).
    int smallest_face = 24;
};

// The "Smooth" profile's neural finder: the same use as FaceSearch.
class NeuralFaceSearch {
public:
    explicit NeuralFaceSearch(NeuralSearchOptions options = {});

    // Loads the model from `path` (kFaceModelFile in the working directory),
    // twice: the pass's square of the whole picture runs on a copy of its
    // own beside the region's, at the same time.
    bool load(const std::string& path = kFaceModelFile);
    bool ready() const { return model_.ready() && beside_.ready(); }
    const std::string& why_not_ready() const { return model_.ready() ? beside_.why() : model_.why(); }

    // The faces in a blue-green-red frame, in the frame's pixels, best
    // first; `followed` is the face the caller followed in the frame before.
    // Rectangles are the cascade's for the same face: the network's box
    // moved up and left by a fixed share of its size and shrunk a little.
    //
    // With a followed face inside the frame, a square of region_size times
    // its size around it is searched. Every pass searches one more square of
    // the whole picture besides (two when no face is followed): the picture
    // letterboxed whole, then squares of the frame's height across it, then
    // squares of half that, and so on until the smallest share of the
    // squares is below smallest_face, each level in turn, so that the
    // larger a face coming in is, the sooner it is seen. When the region
    // finds nothing although the last pass found the face (it has moved
    // out of the region), the squares of the level that holds a face of its
    // size are all searched on that pass instead of the pass's one square.
    // The first pass (and the first after reset() or at a new frame size)
    // searches the two coarsest levels. When the region found nothing, the
    // best face the squares found is searched for again in a square of
    // region_size times its size around it, and answered as found there.
    //
    // Nothing before the model is loaded, or in a frame that is not 8-bit
    // three-channel.
    std::vector<cv::Rect> find(const cv::Mat& frame, const std::optional<cv::Rect>& followed);
    // The scores of the faces the last pass answered, in the same order.
    const std::vector<float>& last_scores() const { return scores_; }

    void reset();

    // What the last pass searched: the squares, in the frame's pixels.
    struct Searched {
        std::optional<cv::Rect> region;
        std::vector<cv::Rect> squares;  // of the whole picture's levels
    };
    const Searched& last_search() const { return last_; }

    // The whole picture's levels of squares for a frame size, coarsest first.
    static std::vector<std::vector<cv::Rect>> levels(const cv::Size& frame, const NeuralSearchOptions& options);

private:
    void search(const cv::Mat& frame, const cv::Rect& square, std::vector<ScoredFace>& found);
    // The whole picture's next square, taken in turn.
    cv::Rect take_square();
    // Searches `squares` two at a time, one on each model: the faces of
    // each square, in the squares' order.
    std::vector<std::vector<ScoredFace>> search_all(const cv::Mat& frame, const std::vector<cv::Rect>& squares);
    // The same, every square's faces added to `found` in the squares' order.
    void search_all(const cv::Mat& frame, const std::vector<cv::Rect>& squares, std::vector<ScoredFace>& found);

    NeuralSearchOptions options_;
    FaceModel model_;
    FaceModel beside_;  // the same network, for the square searched beside
    cv::Size frame_size_;
    std::vector<std::vector<cv::Rect>> levels_;
    std::vector<size_t> next_in_level_;
    size_t next_level_ = 0;
    bool first_pass_ = true;
    bool found_last_pass_ = false;
    std::vector<float> scores_;
    Searched last_;
};

}  // namespace opr
