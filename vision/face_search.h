// SPDX-License-Identifier: GPL-3.0-or-later
// The "Smooth" profile's face finder: it looks first where the face it
// follows was, and searches the whole frame only every few frames, when the
// face is not found there, or when there is no face to follow.
//
// It runs the same detector as find_face (face_cascade, kScaleFactor,
// kMinNeighbors) and answers in the camera's pixels, as detect_faces does.
// find_face and detect_faces stay as they are: the full frame, every frame.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace opr {

// The frontal-face classifier's smallest window (the data file's own
// 24 x 24): no face smaller than this is found in the picture searched.
inline constexpr int kDetectorWindow = 24;

struct FaceSearchOptions {
    // The region searched around the followed face: its rectangle grown on
    // each side by this many times its size (width across, height up and
    // down). A face that moved by less than that since the last frame lies
    // wholly inside the region.
    double region_margin = 0.5;
    // In the region the detector looks only for faces from the followed
    // face's size divided by this to its size times this.
    double size_range = 1.5;
    // The whole frame is searched at full resolution over every N passes,
    // an N-th of its windows a pass beside whatever else the pass searches,
    // so that a face coming into the picture is seen within N passes and no
    // pass carries the whole search alone.
    int whole_frame_every = 10;
    // With no face to follow the whole frame is searched shrunk to this many
    // lines (frames of no more lines are searched as they are), so the
    // smallest face found there is kDetectorWindow * frame lines / this:
    // 36 pixels at 540 lines, 48 at 720, 32 at 480. The full-resolution
    // search every N-th pass still finds the smaller ones. 0: never shrunk.
    int reduced_lines = 360;
};

class FaceSearch {
public:
    explicit FaceSearch(FaceSearchOptions options = {});

    // The frontal faces in a blue-green-red frame, in the frame's pixels;
    // `followed` is the face the caller followed in the frame before, if any.
    // Nothing in a frame detect_faces would not search, or without a
    // classifier.
    //
    // With a followed face inside the frame, the region around it is
    // searched at full resolution for faces of about its size, on the
    // whole-frame search's own pyramid levels and grid of windows, so a face
    // in the region comes out as the whole-frame search gives it. When nothing
    // is found there, the whole frame is searched: at full resolution when
    // the last pass found a face (it has moved out of its region), shrunk to
    // reduced_lines otherwise (it has been gone since). With no followed face
    // the whole frame is searched shrunk. Every face the shrunk search finds
    // is searched for again around it at full resolution, and only the faces
    // found there are answered, with their full-resolution rectangles. When
    // the region finds nothing although the last pass found the face (it
    // has moved out of its region), the whole frame is searched so for
    // faces from about its size divided by size_range up, shrunk as far as
    // that allows.
    //
    // Beside all that, each pass scans one of whole_frame_every shares of
    // the windows that the whole-frame search at full resolution scans (the
    // same windows on the same pyramid, rows of them level by level, each
    // share about as many), and the pass that scans the last share groups
    // the windows accepted over the cycle as the whole-frame search groups
    // its own and answers the faces found so beside the others. So the whole
    // frame is searched at full resolution once every whole_frame_every
    // passes, spread evenly over them. The first pass, and the first after a
    // reset or at a new frame size, searches the whole frame at once.
    //
    // It uses face_cascade as detect_faces does, so the two are not to be
    // called at the same time from two threads.
    std::vector<cv::Rect> find(const cv::Mat& frame, const std::optional<cv::Rect>& followed);

    // Forgets the passes before: the next pass searches the whole frame at
    // full resolution. A frame of another size than the last does the same.
    void reset();

    // What the last pass searched.
    struct Searched {
        bool whole_frame = false;       // the whole frame at full resolution
        double shrunk_scale = 0;        // the whole frame shrunk by this (0: not)
        std::vector<cv::Rect> regions;  // parts of the frame at full resolution
        int share = -1;                 // the share of the whole-frame search scanned (-1: none)
        bool cycle_done = false;        // ... the last: its faces are answered
    };
    const Searched& last_search() const { return last_; }

    const FaceSearchOptions& options() const { return options_; }

private:
    // A part of one pyramid level that the detector scans.
    struct LevelPart {
        float scale;      // the level's: the frame shrunk by this
        cv::Rect inside;  // in the level's pixels
    };
    std::vector<cv::Rect> search_region(const cv::Mat& frame, const cv::Rect& around);
    // Scans the next share of the whole-frame search; at the cycle's end,
    // the faces of the cycle.
    std::vector<cv::Rect> search_share(const cv::Mat& frame);
    // The shares for the last frame size: the parts of the levels each scans.
    void make_shares(const cv::Size& frame);
    std::vector<cv::Rect> search_whole_frame(const cv::Mat& frame);
    // The whole frame shrunk to `lines` (as it is when it has no more, or
    // `lines` is 0), each face found confirmed at full resolution.
    std::vector<cv::Rect> search_shrunk(const cv::Mat& frame, int lines);
    // The windows the detector accepts in `parts`, in the frame's pixels,
    // not grouped. Parts lie side by side, or those of the levels below
    // scale 2 one under the other when `stacked`.
    std::vector<cv::Rect> scan_parts(const cv::Size& frame, const std::vector<LevelPart>& parts, bool stacked);
    // The grey frame's level at `scale`, as the whole-frame search makes it.
    const cv::Mat& level(const cv::Size& frame, float scale);

    FaceSearchOptions options_;
    cv::Size frame_size_;  // of the last pass
    std::vector<std::vector<LevelPart>> shares_;
    int next_share_ = 0;
    std::vector<cv::Rect> cycle_windows_;  // accepted by the shares of this cycle
    bool first_pass_ = true;
    bool found_last_pass_ = false;
    Searched last_;
    bool grey_whole_ = false;  // grey_ holds this pass's whole frame
    float level_scale_ = 0;    // of level_
    cv::Mat grey_, small_, level_, mosaic_, doubled_;
};

}  // namespace opr
