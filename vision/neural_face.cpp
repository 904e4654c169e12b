// SPDX-License-Identifier: GPL-3.0-or-later
// The neural face finder: the network's outputs decoded into faces, and the
// squares of the frame it is run on.
#include "vision/neural_face.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <future>

#include <opencv2/imgproc.hpp>

namespace opr {

namespace face_model {

const std::vector<cv::Point2f>& anchors()
{
    static const std::vector<cv::Point2f> all = [] {
        std::vector<cv::Point2f> a;
        a.reserve(kAnchors);
        struct Grid {
            int cells, per_cell;
        };
        for (const Grid grid : {Grid{16, 2}, Grid{8, 6}})
            for (int y = 0; y < grid.cells; ++y)
                for (int x = 0; x < grid.cells; ++x)
                    for (int k = 0; k < grid.per_cell; ++k)
                        a.emplace_back((x + 0.5f) / grid.cells, (y + 0.5f) / grid.cells);
        return a;
    }();
    return all;
}

std::vector<ScoredFace> decode(const float* scores, const float* boxes, float min_score)
{
    const std::vector<cv::Point2f>& a = anchors();
    // The score is a logistic of the raw value; compare the raw value with
    // the threshold's logit rather than take the exponential of every one.
    const float clamped = std::min(std::max(min_score, 1e-6f), 1 - 1e-6f);
    const float min_logit = std::log(clamped / (1 - clamped));
    std::vector<ScoredFace> faces;
    for (int i = 0; i < kAnchors; ++i) {
        if (!(scores[i] >= min_logit))
            continue;
        const float* v = boxes + static_cast<size_t>(i) * kValuesPerAnchor;
        const float cx = a[i].x + v[0] / kInputSize, cy = a[i].y + v[1] / kInputSize;
        const float w = v[2] / kInputSize, h = v[3] / kInputSize;
        if (!(w > 0 && h > 0))
            continue;
        ScoredFace face;
        face.box = cv::Rect2f(cx - w / 2, cy - h / 2, w, h);
        for (int k = 0; k < 6; ++k)
            face.keypoints[k] = cv::Point2f(a[i].x + v[4 + 2 * k] / kInputSize, a[i].y + v[5 + 2 * k] / kInputSize);
        face.score = 1 / (1 + std::exp(-std::min(std::max(scores[i], -100.f), 100.f)));
        faces.push_back(face);
    }
    return faces;
}

namespace {
float overlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const float both = (a & b).area();
    const float either = a.area() + b.area() - both;
    return either > 0 ? both / either : 0;
}
}  // namespace

std::vector<ScoredFace> blend(std::vector<ScoredFace> faces, float same_face)
{
    std::stable_sort(faces.begin(), faces.end(),
                     [](const ScoredFace& a, const ScoredFace& b) { return a.score > b.score; });
    std::vector<ScoredFace> blended;
    std::vector<bool> taken(faces.size(), false);
    for (size_t i = 0; i < faces.size(); ++i) {
        if (taken[i])
            continue;
        ScoredFace sum;
        float weight = 0;
        cv::Point2f corner, far_corner;
        for (size_t j = i; j < faces.size(); ++j) {
            if (taken[j] || overlap(faces[i].box, faces[j].box) <= same_face)
                continue;
            taken[j] = true;
            const float s = faces[j].score;
            weight += s;
            corner += s * faces[j].box.tl();
            far_corner += s * faces[j].box.br();
            for (int k = 0; k < 6; ++k)
                sum.keypoints[k] += s * faces[j].keypoints[k];
        }
        if (!(weight > 0)) {
            blended.push_back(faces[i]);
            continue;
        }
        ScoredFace face;
        face.score = faces[i].score;
        face.box = cv::Rect2f(corner / weight, far_corner / weight);
        for (int k = 0; k < 6; ++k)
            face.keypoints[k] = sum.keypoints[k] / weight;
        blended.push_back(face);
    }
    return blended;
}

}  // namespace face_model

bool FaceModel::load(const std::string& path)
{
    ready_ = false;
    if (!std::ifstream(path, std::ios::binary).good()) {
        why_ = "the model " + path + " is not there";
        return false;
    }
    try {
        net_ = cv::dnn::readNetFromONNX(path);
        outputs_ = net_.getUnconnectedOutLayersNames();
        // One run on a blank picture: the outputs must be the 896 anchors'.
        const cv::Mat blank(face_model::kInputSize, face_model::kInputSize, CV_8UC3, cv::Scalar::all(0));
        ready_ = true;
        detect(blank, cv::Rect(0, 0, blank.cols, blank.rows));
        if (!ready_)
            return false;
    } catch (const std::exception& e) {
        ready_ = false;
        why_ = "the model " + path + " cannot be read: " + e.what();
        return false;
    }
    why_.clear();
    return true;
}

std::vector<ScoredFace> FaceModel::detect(const cv::Mat& picture, const cv::Rect& square)
{
    using namespace face_model;
    if (!ready_ || picture.empty() || picture.type() != CV_8UC3 || square.width <= 0 || square.height <= 0)
        return {};
    // The square's part inside the picture, shrunk (or grown) into its place
    // in the input; the rest of the input is black.
    const double k = static_cast<double>(kInputSize) / square.width;
    const cv::Rect inside = square & cv::Rect(0, 0, picture.cols, picture.rows);
    input_.create(kInputSize, kInputSize, CV_8UC3);
    input_.setTo(cv::Scalar::all(0));
    if (!inside.empty()) {
        const int x0 = static_cast<int>(std::lround((inside.x - square.x) * k));
        const int y0 = static_cast<int>(std::lround((inside.y - square.y) * k));
        const int x1 = std::min(kInputSize, static_cast<int>(std::lround((inside.br().x - square.x) * k)));
        const int y1 = std::min(kInputSize, static_cast<int>(std::lround((inside.br().y - square.y) * k)));
        if (x1 > x0 && y1 > y0)
            cv::resize(picture(inside), input_(cv::Rect(x0, y0, x1 - x0, y1 - y0)), cv::Size(x1 - x0, y1 - y0), 0, 0,
                       k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    cv::cvtColor(input_, rgb_, cv::COLOR_BGR2RGB);
    rgb_.convertTo(blob_, CV_32FC3, 2.0 / 255, -1);
    const int shape[] = {1, kInputSize, kInputSize, 3};
    net_.setInput(cv::Mat(4, shape, CV_32F, blob_.ptr<float>()));
    std::vector<cv::Mat> out;
    net_.forward(out, outputs_);

    // Two score outputs (512 and 384 anchors) and two of offsets, told
    // apart by their shapes.
    std::vector<float> scores(kAnchors), boxes(static_cast<size_t>(kAnchors) * kValuesPerAnchor);
    bool have[4] = {false, false, false, false};
    for (const cv::Mat& m : out) {
        if (!m.isContinuous() || m.type() != CV_32F)
            continue;
        const size_t n = m.total();
        const float* p = m.ptr<float>();
        if (n == 512 || n == 384) {
            std::copy(p, p + n, scores.begin() + (n == 512 ? 0 : 512));
            have[n == 512 ? 0 : 1] = true;
        } else if (n == 512 * kValuesPerAnchor || n == 384 * kValuesPerAnchor) {
            std::copy(p, p + n, boxes.begin() + (n == 512 * kValuesPerAnchor ? 0 : 512 * kValuesPerAnchor));
            have[n == 512 * kValuesPerAnchor ? 2 : 3] = true;
        }
    }
    if (!(have[0] && have[1] && have[2] && have[3])) {
        ready_ = false;
        why_ = "the model's outputs are not those of the face model";
        return {};
    }
    std::vector<ScoredFace> faces = blend(decode(scores.data(), boxes.data()));
    // From the input's units to the picture's pixels.
    const float side = static_cast<float>(square.width);
    for (ScoredFace& f : faces) {
        f.box =
            cv::Rect2f(square.x + f.box.x * side, square.y + f.box.y * side, f.box.width * side, f.box.height * side);
        for (cv::Point2f& p : f.keypoints)
            p = cv::Point2f(square.x + p.x * side, square.y + p.y * side);
    }
    return faces;
}

NeuralFaceSearch::NeuralFaceSearch(NeuralSearchOptions options) : options_(options)
{
    options_.region_size = std::max(1.0, options_.region_size);
    options_.smallest_share = std::min(0.9, std::max(0.01, options_.smallest_share));
    options_.smallest_face = std::max(1, options_.smallest_face);
}

bool NeuralFaceSearch::load(const std::string& path)
{
    return model_.load(path) && beside_.load(path);
}

void NeuralFaceSearch::reset()
{
    first_pass_ = true;
    found_last_pass_ = false;
    next_level_ = 0;
    std::fill(next_in_level_.begin(), next_in_level_.end(), 0);
    scores_.clear();
    last_ = Searched{};
}

namespace {
// The network's box centres the face on the nose and is a little smaller
// than the cascade's, which takes in the forehead: measured on the rig's
// photograph at 640 x 480 to 1280 x 720 (spread under 1 % of the width),
// the cascade's centre lies 1 % of its width left of the network's and 9.8 %
// above, its side 0.97 of the network's. Faces are answered in the
// cascade's terms, so that aiming at the centre points at the same place
// whichever finder found the face.
constexpr float kCascadeLeft = 0.010f, kCascadeUp = 0.098f, kCascadeSide = 0.97f;

cv::Rect2f as_cascade(const cv::Rect2f& box)
{
    const float side = kCascadeSide * box.width, tall = kCascadeSide * box.height;
    const cv::Point2f centre(box.x + box.width / 2 - kCascadeLeft * side, box.y + box.height / 2 - kCascadeUp * side);
    return {centre.x - side / 2, centre.y - tall / 2, side, tall};
}

// The network's face centre for a face answered in the cascade's terms.
cv::Point2f network_centre(const cv::Rect& face)
{
    const float side = static_cast<float>(face.width);
    return {face.x + face.width / 2.f + kCascadeLeft * side, face.y + face.height / 2.f + kCascadeUp * side};
}

// Starts of `count` spans of `span` evenly over `length` (from 0 to
// length - span; centred when the span is longer).
std::vector<int> starts(int length, int span, int count)
{
    std::vector<int> at;
    if (span >= length || count <= 1) {
        at.push_back((length - span) / 2);
        return at;
    }
    for (int i = 0; i < count; ++i)
        at.push_back(static_cast<int>(std::lround(static_cast<double>(length - span) * i / (count - 1))));
    return at;
}
}  // namespace

std::vector<std::vector<cv::Rect>> NeuralFaceSearch::levels(const cv::Size& frame, const NeuralSearchOptions& options)
{
    std::vector<std::vector<cv::Rect>> all;
    if (frame.width <= 0 || frame.height <= 0)
        return all;
    // The whole picture, letterboxed: faces from smallest_share of its
    // longer side up.
    int side = std::max(frame.width, frame.height);
    all.push_back({cv::Rect((frame.width - side) / 2, (frame.height - side) / 2, side, side)});
    double smallest = options.smallest_share * side;
    // Then squares of the shorter side, of half that, and so on. Squares of
    // one level overlap by the smallest face of the level above, so that
    // every face too small for that level lies whole in one of them.
    side = std::min(frame.width, frame.height);
    while (smallest > options.smallest_face && side >= 8) {
        const int overlap = std::min(side - 1, static_cast<int>(std::ceil(smallest)));
        const int spacing = side - overlap;
        auto count = [&](int length) {
            return length <= side ? 1 : static_cast<int>(std::ceil(static_cast<double>(length - side) / spacing)) + 1;
        };
        std::vector<cv::Rect> level;
        for (int y : starts(frame.height, side, count(frame.height)))
            for (int x : starts(frame.width, side, count(frame.width)))
                level.emplace_back(x, y, side, side);
        all.push_back(level);
        smallest = options.smallest_share * side;
        side /= 2;
    }
    return all;
}

void NeuralFaceSearch::search(const cv::Mat& frame, const cv::Rect& square, std::vector<ScoredFace>& found)
{
    const std::vector<ScoredFace> faces = model_.detect(frame, square);
    found.insert(found.end(), faces.begin(), faces.end());
}

cv::Rect NeuralFaceSearch::take_square()
{
    // Each level in turn, and within a level its squares in turn.
    const size_t level = next_level_;
    next_level_ = (next_level_ + 1) % levels_.size();
    const cv::Rect square = levels_[level][next_in_level_[level]];
    next_in_level_[level] = (next_in_level_[level] + 1) % levels_[level].size();
    return square;
}

std::vector<std::vector<ScoredFace>> NeuralFaceSearch::search_all(const cv::Mat& frame,
                                                                  const std::vector<cv::Rect>& squares)
{
    // One run of the small network keeps only a few processors busy: two
    // at once take little longer than one. Each model is used by one
    // thread only, and the picture is only read.
    std::vector<std::vector<ScoredFace>> each(squares.size());
    const auto run = [&](FaceModel& model, size_t first) {
        for (size_t i = first; i < squares.size(); i += 2)
            each[i] = model.detect(frame, squares[i]);
    };
    std::future<void> beside;
    if (squares.size() > 1)
        beside = std::async(std::launch::async, [&] { run(beside_, 1); });
    try {
        run(model_, 0);
    } catch (...) {
        if (beside.valid())
            beside.wait();
        throw;
    }
    if (beside.valid())
        beside.get();
    return each;
}

void NeuralFaceSearch::search_all(const cv::Mat& frame, const std::vector<cv::Rect>& squares,
                                  std::vector<ScoredFace>& found)
{
    for (const std::vector<ScoredFace>& faces : search_all(frame, squares))
        found.insert(found.end(), faces.begin(), faces.end());
}

std::vector<cv::Rect> NeuralFaceSearch::find(const cv::Mat& frame, const std::optional<cv::Rect>& followed)
{
    last_ = Searched{};
    scores_.clear();
    if (!ready() || frame.empty() || frame.type() != CV_8UC3)
        return {};
    if (frame.size() != frame_size_) {
        frame_size_ = frame.size();
        levels_ = levels(frame_size_, options_);
        next_in_level_.assign(levels_.size(), 0);
        reset();
    }
    std::vector<ScoredFace> in_region, found;
    try {
        const cv::Rect inside = followed ? *followed & cv::Rect(0, 0, frame.cols, frame.rows) : cv::Rect();
        if (first_pass_) {
            for (size_t level = 0; level < std::min<size_t>(2, levels_.size()); ++level)
                last_.squares.insert(last_.squares.end(), levels_[level].begin(), levels_[level].end());
            search_all(frame, last_.squares, found);
        } else if (inside.empty()) {
            // Nothing followed: two squares of the whole picture.
            const cv::Rect first = take_square();
            last_.squares = {first, take_square()};
            search_all(frame, last_.squares, found);
        } else {
            const double size = std::max(followed->width, followed->height);
            const int side = static_cast<int>(std::lround(options_.region_size * size));
            const cv::Point2f centre = network_centre(*followed);
            last_.region = cv::Rect(static_cast<int>(std::lround(centre.x - side / 2.0)),
                                    static_cast<int>(std::lround(centre.y - side / 2.0)), side, side);
            // The pass's square of the whole picture is searched beside the
            // region; should the region lose a face the last pass found, a
            // whole level is searched instead, and the square waits for the
            // next pass.
            const size_t level_before = next_level_;
            const std::vector<size_t> in_level_before = next_in_level_;
            const cv::Rect square = take_square();
            std::vector<std::vector<ScoredFace>> each = search_all(frame, {*last_.region, square});
            in_region = std::move(each[0]);
            const std::vector<ScoredFace>& in_square = each[1];
            bool searched_level = false;
            if (in_region.empty() && found_last_pass_) {
                // Moved out of its region: the coarsest level whose squares
                // find a face of its size, if it has but a few squares.
                const double size = std::max(followed->width, followed->height);
                for (size_t level = 0; level < levels_.size(); ++level) {
                    if (options_.smallest_share * levels_[level].front().width > 0.9 * size)
                        continue;
                    if (levels_[level].size() <= 3) {
                        last_.squares = levels_[level];
                        search_all(frame, last_.squares, found);
                        searched_level = true;
                    }
                    break;
                }
            }
            if (searched_level) {
                next_level_ = level_before;
                next_in_level_ = in_level_before;
            } else {
                last_.squares.push_back(square);
                found.insert(found.end(), in_square.begin(), in_square.end());
            }
        }
    } catch (const cv::Exception&) {
        in_region.clear();
        found.clear();
    } catch (const std::exception&) {
        in_region.clear();
        found.clear();
    }
    first_pass_ = false;
    // A face seen in two squares is one face: boxes that overlap enough are
    // blended, and of two whose centres each lie in the other's box (a face
    // small in a coarse square comes out with too large a box) the better
    // is kept.
    // Faces the region found come first, as the region found them: there
    // the face is at its best size for the network.
    const bool region_found = !in_region.empty();
    std::vector<ScoredFace> kept = face_model::blend(std::move(in_region));
    std::vector<ScoredFace> elsewhere = face_model::blend(std::move(found));
    // A face found only in a square of the whole picture, where it may be
    // small, is searched for again in a square around it, where it is at its
    // best size, and answered as found there: the best of them, on this pass.
    if (!region_found && !elsewhere.empty()) {
        try {
            const cv::Rect2f& box = elsewhere.front().box;
            const int side = static_cast<int>(std::lround(options_.region_size * std::max(box.width, box.height)));
            const cv::Point2f c = (box.tl() + box.br()) * 0.5f;
            const cv::Rect square(static_cast<int>(std::lround(c.x - side / 2.0)),
                                  static_cast<int>(std::lround(c.y - side / 2.0)), side, side);
            last_.squares.push_back(square);
            std::vector<ScoredFace> again;
            search(frame, square, again);
            again = face_model::blend(std::move(again));
            if (!again.empty() && box.contains((again.front().box.tl() + again.front().box.br()) * 0.5f))
                kept.push_back(again.front());
        } catch (const std::exception&) {
            // The face as the square found it.
        }
    }
    for (const ScoredFace& face : elsewhere) {
        const cv::Point2f c = (face.box.tl() + face.box.br()) * 0.5f;
        const bool again = std::any_of(kept.begin(), kept.end(), [&](const ScoredFace& better) {
            return better.box.contains(c) && face.box.contains((better.box.tl() + better.box.br()) * 0.5f);
        });
        if (!again)
            kept.push_back(face);
    }
    std::vector<cv::Rect> faces;
    const cv::Rect bounds(0, 0, frame.cols, frame.rows);
    for (const ScoredFace& face : kept) {
        const cv::Rect2f box = as_cascade(face.box);
        const cv::Rect r = cv::Rect(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height)) & bounds;
        if (r.empty())
            continue;
        faces.push_back(r);
        scores_.push_back(face.score);
    }
    found_last_pass_ = !faces.empty();
    return faces;
}

}  // namespace opr
