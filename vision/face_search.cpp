// SPDX-License-Identifier: GPL-3.0-or-later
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

// The detector as find_face runs it, on a grey picture.
std::vector<cv::Rect> detect(const cv::Mat& grey)
{
    std::vector<cv::Rect> faces;
    if (grey.cols < kDetectorWindow || grey.rows < kDetectorWindow)
        return faces;
    face_cascade.detectMultiScale(grey, faces, kScaleFactor, kMinNeighbors);
    return faces;
}

// How close the windows the detector accepts must lie to count as one face
// (the detector's own grouping).
constexpr double kGroupEps = 0.2;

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
    const double size = std::max(around.width, around.height);
    const int smallest = std::max(kDetectorWindow, static_cast<int>(std::floor(size / options_.size_range)));
    const int largest = std::max(smallest, static_cast<int>(std::ceil(size * options_.size_range)));

    // The whole-frame search scans a pyramid of the frame shrunk by
    // kScaleFactor^k and groups the windows it accepts at every level. Here
    // the levels whose window lies within smallest..largest are made as the
    // whole-frame search makes them, but only their part over the region is
    // scanned, on the same grid of window positions, and the windows are
    // grouped as there: a face inside the region comes out with the
    // rectangle the whole-frame search gives it (to a pixel or two when some
    // of its windows reach outside the region), not one nudged by a pyramid
    // anchored at the region's corner.
    if (grey_.size() != frame.size() || last_.shrunk_scale == 0) {
        // Only the part of the frame the region's levels read is made grey:
        // the region and, around it, up to two pixels of the coarsest level.
        if (grey_.size() != frame.size())
            grey_ = cv::Mat::zeros(frame.size(), CV_8UC1);
        const int pad = static_cast<int>(std::ceil(2.0 * largest / kDetectorWindow)) + 2;
        const cv::Rect read =
            cv::Rect(region.x - pad, region.y - pad, region.width + 2 * pad, region.height + 2 * pad) &
            cv::Rect(0, 0, frame.cols, frame.rows);
        cv::cvtColor(frame(read), grey_(read), cv::COLOR_BGR2GRAY);
    }

    // The parts of the levels, side by side in two pictures: the levels the
    // detector scans by steps of 2 (below scale 2) as they are, each part at
    // an even column; the others doubled, to be scanned at scale 2, where the
    // detector steps by 1 over exactly the parts' own pixels. One search of
    // each picture scans every part (the detector spreads the columns' rows
    // over its threads); a window over two parts counts for neither.
    struct Piece {
        float scale;
        cv::Point corner;  // the part's corner in its level
        cv::Rect at;       // where it lies in its picture (before doubling)
    };
    std::vector<Piece> parts[2];  // [0]: steps of 2, [1]: steps of 1
    cv::Size picture[2];
    for (double factor = 1;; factor *= kScaleFactor) {
        const float scale = static_cast<float>(factor);
        const int window = cvRound(kDetectorWindow * scale);
        if (window > frame.cols || window > frame.rows || window > largest)
            break;
        if (window < smallest)
            continue;
        const int step = scale >= 2 ? 1 : 2;
        const cv::Size level_size(cvRound(frame.cols / scale), cvRound(frame.rows / scale));
        // The region in the level's pixels, its corner on the scan grid.
        int x0 = static_cast<int>(std::floor(region.x / scale)), y0 = static_cast<int>(std::floor(region.y / scale));
        x0 -= x0 % step;
        y0 -= y0 % step;
        const int x1 = std::min(level_size.width, static_cast<int>(std::ceil((region.x + region.width) / scale)) + 1);
        const int y1 = std::min(level_size.height, static_cast<int>(std::ceil((region.y + region.height) / scale)) + 1);
        if (x1 - x0 < kDetectorWindow || y1 - y0 < kDetectorWindow)
            continue;
        const int group = step == 1 ? 1 : 0;
        const int column = picture[group].width + picture[group].width % 2;
        parts[group].push_back({scale, {x0, y0}, cv::Rect(column, 0, x1 - x0, y1 - y0)});
        picture[group] = cv::Size(column + x1 - x0, std::max(picture[group].height, y1 - y0));
    }

    std::vector<cv::Rect> windows;
    for (int group = 0; group < 2; ++group) {
        if (parts[group].empty())
            continue;
        mosaic_.create(picture[group], CV_8UC1);
        mosaic_.setTo(0);
        for (const Piece& part : parts[group]) {
            const cv::Size level_size(cvRound(frame.cols / part.scale), cvRound(frame.rows / part.scale));
            cv::resize(grey_, level_, level_size, 1. / part.scale, 1. / part.scale, cv::INTER_LINEAR_EXACT);
            level_(cv::Rect(part.corner, part.at.size())).copyTo(mosaic_(part.at));
        }
        std::vector<cv::Rect> found;
        if (group == 1) {
            cv::resize(mosaic_, doubled_, cv::Size(), 2, 2, cv::INTER_NEAREST);
            const cv::Size twice(2 * kDetectorWindow, 2 * kDetectorWindow);
            face_cascade.detectMultiScale(doubled_, found, 2.0, 0, 0, twice, twice);
            for (cv::Rect& w : found)
                w = cv::Rect(w.x / 2, w.y / 2, kDetectorWindow, kDetectorWindow);
        } else {
            const cv::Size once(kDetectorWindow, kDetectorWindow);
            face_cascade.detectMultiScale(mosaic_, found, 2.0, 0, 0, once, once);
        }
        for (const cv::Rect& w : found) {
            for (const Piece& part : parts[group]) {
                if ((cv::Rect(w.tl(), w.size()) & part.at) != cv::Rect(w.tl(), w.size()))
                    continue;
                const int window = cvRound(kDetectorWindow * part.scale);
                windows.emplace_back(cvRound((part.corner.x + w.x - part.at.x) * part.scale),
                                     cvRound((part.corner.y + w.y - part.at.y) * part.scale), window, window);
                break;
            }
        }
    }
    cv::groupRectangles(windows, kMinNeighbors, kGroupEps);
    return windows;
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
