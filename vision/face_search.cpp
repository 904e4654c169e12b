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
    next_share_ = 0;
    cycle_windows_.clear();
    first_pass_ = true;
    found_last_pass_ = false;
    last_ = Searched{};
}

namespace {
// Faces of `more` whose centre no face of `faces` holds, added to `faces`.
void add_new_faces(std::vector<cv::Rect>& faces, const std::vector<cv::Rect>& more)
{
    for (const cv::Rect& face : more) {
        const cv::Point centre(face.x + face.width / 2, face.y + face.height / 2);
        if (std::none_of(faces.begin(), faces.end(), [&](const cv::Rect& kept) { return kept.contains(centre); }))
            faces.push_back(face);
    }
}
}  // namespace

std::vector<cv::Rect> FaceSearch::find(const cv::Mat& frame, const std::optional<cv::Rect>& followed)
{
    last_ = Searched{};
    grey_whole_ = false;
    // As detect_faces: no classifier or no usable picture, no search.
    if (face_cascade.empty() || frame.empty() || frame.type() != CV_8UC3)
        return {};
    // The camera was opened anew at another size, or frames of two sizes
    // are interleaved: what was kept belongs to the other size.
    if (frame.size() != frame_size_) {
        reset();
        frame_size_ = frame.size();
        make_shares(frame_size_);
    }
    std::vector<cv::Rect> faces;
    try {
        const cv::Rect inside = followed ? *followed & cv::Rect(0, 0, frame.cols, frame.rows) : cv::Rect();
        if (first_pass_) {
            faces = search_whole_frame(frame);
        } else {
            if (!inside.empty())
                faces = search_region(frame, *followed);
            if (faces.empty() && !inside.empty() && found_last_pass_) {
                // Moved out of its region: the whole frame shrunk so that a
                // face of its size divided by size_range (and a level below,
                // where its windows reach) is of the detector's window, each
                // face found there confirmed at full resolution.
                const double size = std::max(followed->width, followed->height);
                const double smallest = size / (options_.size_range * kScaleFactor);
                faces = search_shrunk(frame, static_cast<int>(std::ceil(frame.rows * kDetectorWindow / smallest)));
            } else if (faces.empty()) {
                faces = search_shrunk(frame, options_.reduced_lines);
            }
            add_new_faces(faces, search_share(frame));
        }
    } catch (const cv::Exception&) {
        faces.clear();
    } catch (const std::exception&) {
        // For example memory exhaustion on a huge frame: still no face.
        faces.clear();
    }
    first_pass_ = false;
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
    if (grey_.size() != frame.size() || !grey_whole_) {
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

    std::vector<LevelPart> parts;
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
        parts.push_back({scale, cv::Rect(x0, y0, x1 - x0, y1 - y0)});
    }
    std::vector<cv::Rect> windows = scan_parts(frame.size(), parts, false);
    cv::groupRectangles(windows, kMinNeighbors, kGroupEps);
    return windows;
}

void FaceSearch::make_shares(const cv::Size& frame)
{
    // The whole-frame search's windows, level by level: rows of window
    // positions (by the level's step) across the level. The shares take
    // them in order, cut where a share has its N-th of them all; a window
    // is in exactly one share.
    struct Level {
        float scale;
        int step, columns, rows;  // positions across and down
        cv::Size size;
    };
    std::vector<Level> levels;
    long total = 0;
    for (double factor = 1;; factor *= kScaleFactor) {
        const float scale = static_cast<float>(factor);
        const int window = cvRound(kDetectorWindow * scale);
        if (window > frame.width || window > frame.height)
            break;
        const int step = scale >= 2 ? 1 : 2;
        const cv::Size size(cvRound(frame.width / scale), cvRound(frame.height / scale));
        if (size.width < kDetectorWindow || size.height < kDetectorWindow)
            break;
        const Level l{scale, step, (size.width - kDetectorWindow) / step + 1,
                      (size.height - kDetectorWindow) / step + 1, size};
        levels.push_back(l);
        total += static_cast<long>(l.columns) * l.rows;
    }
    const int count = options_.whole_frame_every;
    shares_.assign(static_cast<size_t>(count), {});
    long taken = 0;
    int share = 0;
    for (const Level& l : levels) {
        int row = 0;
        while (row < l.rows) {
            // Rows up to this share's end, at least one.
            const long end = total * (share + 1) / count;
            int rows = static_cast<int>(std::max<long>(1, (end - taken + l.columns - 1) / l.columns));
            rows = std::min(rows, l.rows - row);
            if (share == count - 1)
                rows = l.rows - row;
            const int top = row * l.step;
            const int height = std::min(l.size.height - top, (rows - 1) * l.step + kDetectorWindow);
            shares_[static_cast<size_t>(share)].push_back({l.scale, cv::Rect(0, top, l.size.width, height)});
            row += rows;
            taken += static_cast<long>(rows) * l.columns;
            if (taken >= end && share < count - 1)
                ++share;
        }
    }
}

std::vector<cv::Rect> FaceSearch::search_share(const cv::Mat& frame)
{
    last_.share = next_share_;
    const std::vector<LevelPart>& parts = shares_[static_cast<size_t>(next_share_)];
    if (!parts.empty()) {
        if (!grey_whole_) {
            cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
            grey_whole_ = true;
        }
        const std::vector<cv::Rect> windows = scan_parts(frame.size(), parts, true);
        cycle_windows_.insert(cycle_windows_.end(), windows.begin(), windows.end());
    }
    next_share_ = (next_share_ + 1) % options_.whole_frame_every;
    if (next_share_ != 0)
        return {};
    // The cycle's windows, grouped as the whole-frame search groups its own.
    last_.cycle_done = true;
    std::vector<cv::Rect> faces;
    faces.swap(cycle_windows_);
    cv::groupRectangles(faces, kMinNeighbors, kGroupEps);
    return faces;
}

std::vector<cv::Rect> FaceSearch::scan_parts(const cv::Size& frame, const std::vector<LevelPart>& level_parts,
                                             bool stacked)
{
    // The parts of the levels, side by side (the first picture's stacked,
    // when asked) in two pictures: the levels the detector scans by steps of
    // 2 (below scale 2) as they are, each part at an even column (row); the
    // others doubled, to be
    // scanned at scale 2, where the detector steps by 1 over exactly the
    // parts' own pixels. One search of each picture scans every part (the
    // detector spreads the picture's rows over its threads); a window over
    // two parts counts for neither.
    struct Piece {
        float scale;
        cv::Point corner;  // the part's corner in its level
        cv::Rect at;       // where it lies in its picture (before doubling)
    };
    std::vector<Piece> parts[2];  // [0]: steps of 2, [1]: steps of 1
    cv::Size picture[2];
    for (const LevelPart& part : level_parts) {
        const int group = part.scale >= 2 ? 1 : 0;
        cv::Size& p = picture[group];
        const cv::Size size = part.inside.size();
        // The finer levels' parts are of alike widths, the coarser ones' of
        // alike heights: a picture of them so holds little blank.
        if (stacked && group == 0) {
            const int row = p.height + p.height % 2;
            parts[group].push_back({part.scale, part.inside.tl(), cv::Rect(cv::Point(0, row), size)});
            p = cv::Size(std::max(p.width, size.width), row + size.height);
        } else {
            const int column = p.width + p.width % 2;
            parts[group].push_back({part.scale, part.inside.tl(), cv::Rect(cv::Point(column, 0), size)});
            p = cv::Size(column + size.width, std::max(p.height, size.height));
        }
    }

    std::vector<cv::Rect> windows;
    level_scale_ = 0;  // the grey picture may be new
    for (int group = 0; group < 2; ++group) {
        if (parts[group].empty())
            continue;
        mosaic_.create(picture[group], CV_8UC1);
        mosaic_.setTo(0);
        for (const Piece& part : parts[group])
            level(frame, part.scale)(cv::Rect(part.corner, part.at.size())).copyTo(mosaic_(part.at));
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
    return windows;
}

const cv::Mat& FaceSearch::level(const cv::Size& frame, float scale)
{
    // A share may scan two parts of one level.
    if (level_scale_ != scale || level_.empty()) {
        const cv::Size level_size(cvRound(frame.width / scale), cvRound(frame.height / scale));
        cv::resize(grey_, level_, level_size, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);
        level_scale_ = scale;
    }
    return level_;
}

std::vector<cv::Rect> FaceSearch::search_whole_frame(const cv::Mat& frame)
{
    last_.whole_frame = true;
    cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
    grey_whole_ = true;
    return detect(grey_);
}

std::vector<cv::Rect> FaceSearch::search_shrunk(const cv::Mat& frame, int lines)
{
    if (lines <= 0 || frame.rows <= lines)
        return search_whole_frame(frame);
    const double scale = static_cast<double>(lines) / frame.rows;
    last_.shrunk_scale = scale;
    cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
    grey_whole_ = true;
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
