// The "Smooth" profile's face finder: the region around the followed face
// first, the whole frame every few passes or when the face is not there.
#include "vision/face_search.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "vision/opr.h"

namespace opr {

namespace {

// The detector as find_face runs it, on a grey picture, for faces from
// `min_size` to `max_size` (an empty size: no bound).
std::vector<cv::Rect> detect(const cv::Mat& grey, cv::Size min_size = {}, cv::Size max_size = {})
{
    std::vector<cv::Rect> faces;
    if (grey.cols < kDetectorWindow || grey.rows < kDetectorWindow)
        return faces;
    face_cascade.detectMultiScale(grey, faces, kScaleFactor, kMinNeighbors, 0, min_size, max_size);
    return faces;
}

// `face` grown on each side by `margin` times its size, within `frame`.
cv::Rect grown(const cv::Rect& face, double margin, const cv::Size& frame)
{
    const int dx = static_cast<int>(std::ceil(margin * face.width));
    const int dy = static_cast<int>(std::ceil(margin * face.height));
    return cv::Rect(face.x - dx, face.y - dy, face.width + 2 * dx, face.height + 2 * dy) &
           cv::Rect(0, 0, frame.width, frame.height);
}

}  // namespace

FaceSearch::FaceSearch(FaceSearchOptions options) : options_(options)
{
    options_.whole_frame_every = std::max(1, options_.whole_frame_every);
    options_.region_margin = std::max(0.0, options_.region_margin);
    options_.size_range = std::max(1.0, options_.size_range);
    options_.reduced_lines = std::max(0, options_.reduced_lines);
}

void FaceSearch::reset()
{
    passes_since_whole_frame_ = 0;
    first_pass_ = true;
    found_last_pass_ = false;
    last_ = Searched{};
}

std::vector<cv::Rect> FaceSearch::find(const cv::Mat& frame, const std::optional<cv::Rect>& followed)
{
    last_ = Searched{};
    // As detect_faces: no classifier or no usable picture, no search.
    if (face_cascade.empty() || frame.empty() || frame.type() != CV_8UC3)
        return {};
    std::vector<cv::Rect> faces;
    try {
        const cv::Rect inside = followed ? *followed & cv::Rect(0, 0, frame.cols, frame.rows) : cv::Rect();
        const bool whole_frame_due = first_pass_ || passes_since_whole_frame_ + 1 >= options_.whole_frame_every;
        if (whole_frame_due) {
            faces = search_whole_frame(frame);
        } else {
            if (!inside.empty())
                faces = search_region(frame, *followed);
            if (faces.empty())
                faces = !inside.empty() && found_last_pass_ ? search_whole_frame(frame) : search_shrunk(frame);
        }
    } catch (const cv::Exception&) {
        faces.clear();
    } catch (const std::exception&) {
        // For example memory exhaustion on a huge frame: still no face.
        faces.clear();
    }
    first_pass_ = false;
    if (last_.whole_frame)
        passes_since_whole_frame_ = 0;
    else
        ++passes_since_whole_frame_;
    found_last_pass_ = !faces.empty();
    return faces;
}

std::vector<cv::Rect> FaceSearch::search_region(const cv::Mat& frame, const cv::Rect& around)
{
    const cv::Rect region = grown(around, options_.region_margin, frame.size());
    last_.regions.push_back(region);
    if (region.empty())
        return {};
    // Where the whole frame was made grey already (the shrunk search), its
    // part is used; otherwise only the region is converted.
    cv::Mat grey;
    if (grey_.size() == frame.size() && last_.shrunk_scale > 0)
        grey = grey_(region);
    else
        cv::cvtColor(frame(region), grey, cv::COLOR_BGR2GRAY);

    const double size = std::max(around.width, around.height);
    const int smallest = std::max(kDetectorWindow, static_cast<int>(std::floor(size / options_.size_range)));
    const int largest = std::max(smallest, static_cast<int>(std::ceil(size * options_.size_range)));
    std::vector<cv::Rect> faces = detect(grey, {smallest, smallest}, {largest, largest});
    for (cv::Rect& face : faces)
        face += region.tl();
    return faces;
}

std::vector<cv::Rect> FaceSearch::search_whole_frame(const cv::Mat& frame)
{
    last_.whole_frame = true;
    cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
    return detect(grey_);
}

std::vector<cv::Rect> FaceSearch::search_shrunk(const cv::Mat& frame)
{
    const int lines = options_.reduced_lines;
    if (lines == 0 || frame.rows <= lines)
        return search_whole_frame(frame);
    const double scale = static_cast<double>(lines) / frame.rows;
    last_.shrunk_scale = scale;
    cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
    cv::resize(grey_, small_, cv::Size(), scale, scale, cv::INTER_AREA);

    std::vector<cv::Rect> faces;
    for (const cv::Rect& candidate : detect(small_)) {
        const cv::Rect where(static_cast<int>(std::floor(candidate.x / scale)),
                             static_cast<int>(std::floor(candidate.y / scale)),
                             static_cast<int>(std::ceil(candidate.width / scale)),
                             static_cast<int>(std::ceil(candidate.height / scale)));
        for (const cv::Rect& face : search_region(frame, where)) {
            const cv::Point centre(face.x + face.width / 2, face.y + face.height / 2);
            const bool known =
                std::any_of(faces.begin(), faces.end(), [&](const cv::Rect& kept) { return kept.contains(centre); });
            if (!known)
                faces.push_back(face);
        }
    }
    return faces;
}

}  // namespace opr
