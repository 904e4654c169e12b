// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-finder-bench: the "Smooth" profile's face finders, the cascade's
// (opr::FaceSearch) and the neural one (opr::NeuralFaceSearch), against the
// whole-frame detector (opr::detect_faces, as Classic runs it), on the same
// frames: a person in the rig's room whose face moves as people do, a few
// pixels a frame with a jump now and then, and who steps out of the
// picture for a second once in a while; then, for the neural finder, a head
// that turns and tilts (tests/support/turning_face.h), where the cascade
// loses the face. The neural columns need the model (scripts/setup.sh
// fetches it into the build's face-model folder; --model names another).
//
//   zarvo-finder-bench [--frames N] [--warm-up N] [--sizes WxH,WxH,...]
//                      [--threads N] [--margin M] [--size-range R] [--every N] [--lines L]
//                      [--model FILE]
//
// --threads sets how many threads OpenCV's detector may use (1: as on a
// single core; the default is OpenCV's own choice). The last four set the
// finder's FaceSearchOptions (region_margin, size_range, whole_frame_every,
// reduced_lines); without them, its defaults.
//
// The sizes are interleaved: each frame number is rendered at every size in
// turn and each frame goes through both finders, in alternating order. Per
// size it prints the wall and CPU time (user + system, all threads) of a
// pass of each, the rate ratio, how often the finder finds the face the
// whole-frame detector finds and how close its centre lies. The machine may
// be shared and noisy, so the verdicts are ratios of figures taken in the
// same run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_options.h"
#include "bench_stats.h"
#include "tests/support/moving_face.h"
#include "tests/support/turning_face.h"
#include "vision/face_search.h"
#include "vision/neural_face.h"
#include "vision/opr.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

struct Timed {
    std::vector<double> wall_ms, cpu_ms;
    void add(Clock::time_point from, Clock::time_point to, double cpu_from, double cpu_to)
    {
        wall_ms.push_back(std::chrono::duration<double, std::milli>(to - from).count());
        cpu_ms.push_back((cpu_to - cpu_from) * 1000);
    }
    static double mean(const std::vector<double>& v)
    {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0 : sum / v.size();
    }
    static double quantile(std::vector<double> v, double p)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return percentile(v, p);
    }
};

// One frame size: its scene, its finder and what the caller of the finder
// follows, as the "Smooth" profile does: the face nearest the one followed
// last, kept for a while when nothing is found.
struct Run {
    zarvo_test::MovingFace sequence;
    cv::Size size;
    opr::FaceSearch search;
    zarvo_test::Follower follower;

    Timed bare, finder;
    zarvo_test::FinderTally tally;
    long region_only = 0, whole_frame = 0, shrunk = 0, region_then_whole = 0;
    // The neural finder, followed the same way, when its model is there.
    opr::NeuralFaceSearch* neural = nullptr;
    zarvo_test::Follower neural_follower;
    Timed neural_timed;
    zarvo_test::FinderTally neural_tally;
    long neural_within_3pc = 0;

    Run(cv::Size s, const cv::Mat& photo, const opr::FaceSearchOptions& finder_options)
        : sequence(s, photo), size(s), search(finder_options)
    {}

    void pass(long n, bool keep, bool bare_first)
    {
        const cv::Mat frame = sequence.frame(n);
        std::vector<cv::Rect> by_bare, by_finder;
        auto run_bare = [&] {
            const double c0 = cpu_seconds();
            const Clock::time_point t0 = Clock::now();
            by_bare = opr::detect_faces(frame);
            const Clock::time_point t1 = Clock::now();
            const double c1 = cpu_seconds();
            if (keep)
                bare.add(t0, t1, c0, c1);
        };
        auto run_finder = [&] {
            const double c0 = cpu_seconds();
            const Clock::time_point t0 = Clock::now();
            by_finder = search.find(frame, follower.followed());
            const Clock::time_point t1 = Clock::now();
            const double c1 = cpu_seconds();
            if (keep)
                finder.add(t0, t1, c0, c1);
        };
        std::vector<cv::Rect> by_neural;
        auto run_neural = [&] {
            if (!neural)
                return;
            const double c0 = cpu_seconds();
            const Clock::time_point t0 = Clock::now();
            by_neural = neural->find(frame, neural_follower.followed());
            const Clock::time_point t1 = Clock::now();
            const double c1 = cpu_seconds();
            if (keep)
                neural_timed.add(t0, t1, c0, c1);
        };
        if (bare_first) {
            run_bare();
            run_finder();
            run_neural();
        } else {
            run_neural();
            run_finder();
            run_bare();
        }
        follower.update(by_finder);
        neural_follower.update(by_neural);
        if (!keep)
            return;

        const opr::FaceSearch::Searched& s = search.last_search();
        if (s.whole_frame && !s.regions.empty())
            ++region_then_whole;
        else if (s.whole_frame)
            ++whole_frame;
        else if (s.shrunk_scale > 0)
            ++shrunk;
        else
            ++region_only;

        tally.add(sequence.face_point(n), by_bare, by_finder);
        if (neural) {
            const std::optional<cv::Point2d> face = sequence.face_point(n);
            neural_tally.add(face, by_bare, by_neural);
            // Centre within 3 % of the cascade's face's width.
            const auto d = face ? zarvo_test::FinderTally::holding(by_bare, *face) : std::nullopt;
            const auto f = face ? zarvo_test::FinderTally::holding(by_neural, *face) : std::nullopt;
            if (d && f)
                neural_within_3pc +=
                    cv::norm(zarvo_test::Follower::centre(*f) - zarvo_test::Follower::centre(*d)) <= 0.03 * d->width;
        }
    }
};

struct Options {
    long frames = 1200;
    long warm_up = 30;
    std::vector<cv::Size> sizes{{640, 480}, {960, 540}, {1280, 720}};
    opr::FaceSearchOptions finder;
    long threads = -1;  // the detector's threads; -1: OpenCV's own choice
    std::string model = ZARVO_FACE_MODEL_DIR "/" + std::string(opr::kFaceModelFile);
};

bool parse_real(const char* text, double& out)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0))
        return false;
    out = value;
    return true;
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (a == "--frames" && ok)
            ok = bench::parse_count(value, o.frames) && o.frames > 0;
        else if (a == "--warm-up" && ok)
            ok = bench::parse_count(value, o.warm_up);
        else if (a == "--sizes" && ok)
            ok = bench::parse_sizes(value, o.sizes, 64);
        else if (a == "--threads" && ok)
            ok = bench::parse_count(value, o.threads) && o.threads <= 1024;
        else if (a == "--margin" && ok)
            ok = parse_real(value, o.finder.region_margin);
        else if (a == "--size-range" && ok)
            ok = parse_real(value, o.finder.size_range) && o.finder.size_range >= 1;
        else if (a == "--every" && ok) {
            long every = 0;
            ok = bench::parse_count(value, every) && every >= 1 && every <= 10000;
            o.finder.whole_frame_every = static_cast<int>(every);
        } else if (a == "--model" && ok) {
            o.model = value;
        } else if (a == "--lines" && ok) {
            long lines = 0;
            ok = bench::parse_count(value, lines) && lines <= 100000;
            o.finder.reduced_lines = static_cast<int>(lines);
        } else
            ok = false;
        if (!ok)
            return false;
        ++i;
    }
    return true;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: zarvo-finder-bench [--frames N] [--warm-up N] [--sizes WxH,WxH,...]\n"
                             "                          [--threads N] [--margin M] [--size-range R] [--every N] "
                             "[--lines L] [--model FILE]\n"
                             "  defaults: --frames 1200 --warm-up 30 --sizes 640x480,960x540,1280x720\n");
        return 2;
    }
    if (options.threads >= 0)
        cv::setNumThreads(static_cast<int>(options.threads));
    const cv::Mat photo = cv::imread(ZARVO_TEST_DATA_DIR "/astronaut_face.jpg", cv::IMREAD_COLOR);
    if (photo.empty() || !opr::load_face_cascade(ZARVO_SOURCE_DIR "/data/haarcascade_frontalface_default.xml")) {
        std::fprintf(stderr, "zarvo-finder-bench: cannot read the face photograph or the detector's data\n");
        return 1;
    }
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::unique_ptr<opr::NeuralFaceSearch>> neural;
    for (const cv::Size& size : options.sizes) {
        runs.push_back(std::make_unique<Run>(size, photo, options.finder));
        neural.push_back(std::make_unique<opr::NeuralFaceSearch>());
        if (neural.back()->load(options.model))
            runs.back()->neural = neural.back().get();
    }
    const bool with_neural = runs.front()->neural != nullptr;
    if (!with_neural)
        std::printf("no neural finder: %s\n", neural.front()->why_not_ready().c_str());

    std::ifstream loadavg("/proc/loadavg");
    std::string load1, load5, load15;
    loadavg >> load1 >> load5 >> load15;
    const opr::FaceSearchOptions& f = runs.front()->search.options();
    std::printf("zarvo-finder-bench: OpenCV %s with %d threads, load average %s %s %s\n", CV_VERSION,
                cv::getNumThreads(), load1.c_str(), load5.c_str(), load15.c_str());
    std::printf("finder: region margin %.2f of the face's size, sizes within x%.2f, whole frame every %d passes, "
                "shrunk to %d lines with no face followed\n",
                f.region_margin, f.size_range, f.whole_frame_every, f.reduced_lines);
    std::printf("%ld frames at each size after %ld warm-up frames, sizes interleaved\n", options.frames,
                options.warm_up);
    std::fflush(stdout);

    for (long n = 0; n < options.warm_up + options.frames; ++n)
        for (auto& run : runs)
            run->pass(n, n >= options.warm_up, n % 2 == 0);

    std::printf("\n| frame | detector (mean ms, CPU ms) | Smooth finder (mean ms, CPU ms) | Smooth p50 / p99 ms "
                "| rate ratio (wall, CPU) | found | centre within 2 px | passes: region / whole / region+whole / "
                "shrunk |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& r : runs) {
        const double bw = Timed::mean(r->bare.wall_ms), bc = Timed::mean(r->bare.cpu_ms);
        const double fw = Timed::mean(r->finder.wall_ms), fc = Timed::mean(r->finder.cpu_ms);
        std::printf("| %dx%d | %.2f, %.2f | %.2f, %.2f | %.2f / %.2f | %.2f, %.2f | %.2f %% | %.2f %% | %ld / %ld / "
                    "%ld / %ld |\n",
                    r->size.width, r->size.height, bw, bc, fw, fc, Timed::quantile(r->finder.wall_ms, 0.5),
                    Timed::quantile(r->finder.wall_ms, 0.99), bw / fw, bc / fc, 100 * r->tally.found_share(),
                    100 * r->tally.close_share(), r->region_only, r->whole_frame, r->region_then_whole, r->shrunk);
    }
    std::printf("\n");
    for (const auto& r : runs)
        std::printf("%dx%d: the detector found the face on %ld frames, the finder on %ld of them; the finder alone "
                    "on %ld; largest centre difference %.1f px\n",
                    r->size.width, r->size.height, r->tally.with_face, r->tally.found, r->tally.finder_alone,
                    r->tally.largest_error);

    std::printf("\nTargets:\n");
    for (const auto& r : runs) {
        const double ratio = Timed::mean(r->bare.wall_ms) / Timed::mean(r->finder.wall_ms);
        if (r->size == cv::Size(960, 540) || r->size == cv::Size(1280, 720))
            std::printf("  %dx%d pass rate >= 3 x the detector's: %.2f, %s\n", r->size.width, r->size.height, ratio,
                        verdict(ratio >= 3));
        const double found = r->tally.found_share(), close = r->tally.close_share();
        std::printf("  %dx%d face found on >= 99 %% of the detector's frames: %.2f %%, %s\n", r->size.width,
                    r->size.height, 100 * found, verdict(found >= 0.99));
        std::printf("  %dx%d centre within 2 px on >= 95 %% of them: %.2f %%, %s\n", r->size.width, r->size.height,
                    100 * close, verdict(close >= 0.95));
        const double p50 = Timed::quantile(r->finder.wall_ms, 0.5), p99 = Timed::quantile(r->finder.wall_ms, 0.99);
        if (r->size == cv::Size(960, 540) || r->size == cv::Size(1280, 720))
            std::printf("  %dx%d Smooth finder p99 <= 2 x its median: %.2f, %s\n", r->size.width, r->size.height,
                        p99 / p50, verdict(p99 <= 2 * p50));
    }
    if (!with_neural)
        return 0;

    std::printf("\nThe neural finder on the same frames, followed the same way:\n\n");
    std::printf("| frame | detector (mean ms, CPU ms) | neural finder (mean ms, CPU ms) | neural p50 / p99 ms "
                "| rate / the detector's (wall, CPU) | share of the detector's faces found | centre within 3 %% of "
                "the face's width | faces found that the detector missed |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& r : runs) {
        const double bw = Timed::mean(r->bare.wall_ms), bc = Timed::mean(r->bare.cpu_ms);
        const double nw = Timed::mean(r->neural_timed.wall_ms), nc = Timed::mean(r->neural_timed.cpu_ms);
        const zarvo_test::FinderTally& t = r->neural_tally;
        std::printf("| %dx%d | %.2f, %.2f | %.2f, %.2f | %.2f / %.2f | %.2f, %.2f | %.2f %% | %.2f %% | %ld |\n",
                    r->size.width, r->size.height, bw, bc, nw, nc, Timed::quantile(r->neural_timed.wall_ms, 0.5),
                    Timed::quantile(r->neural_timed.wall_ms, 0.99), bw / nw, bc / nc, 100 * t.found_share(),
                    t.with_face ? 100.0 * r->neural_within_3pc / t.with_face : 0.0, t.finder_alone);
    }

    // A head that turns and tilts: the detector against the neural finder,
    // counted from the first frame the finder finds after each cut.
    std::printf("\nA head that turns and tilts, %d frames a shot of which the last %d are the empty room:\n\n",
                zarvo_test::TurningFace::kShot, zarvo_test::TurningFace::kEmpty);
    std::printf("| frame | frames with the face, once followed | the detector found it | the neural finder found it "
                "| found by the neural finder alone | empty frames with no face reported |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    struct Turning {
        cv::Size size;
        zarvo_test::TurningTally tally;
    };
    std::vector<Turning> turning;
    for (size_t i = 0; i < runs.size(); ++i) {
        Turning turn{runs[i]->size, {}};
        const zarvo_test::TurningFace footage(turn.size, photo);
        opr::NeuralFaceSearch& search = *neural[i];
        search.reset();
        zarvo_test::Follower follower;
        for (long n = 0; n < 6 * zarvo_test::TurningFace::kShot; ++n) {
            const cv::Mat frame = footage.frame(n);
            const std::vector<cv::Rect> faces = search.find(frame, follower.followed());
            follower.update(faces);
            if (turn.tally.add(n, !faces.empty()))
                turn.tally.detector_found(!opr::detect_faces(frame).empty());
        }
        const zarvo_test::TurningTally& t = turn.tally;
        const cv::Size& size = turn.size;
        std::printf("| %dx%d | %ld | %ld (%.1f %%) | %ld (%.1f %%) | %ld | %ld of %ld (%.1f %%) |\n", size.width,
                    size.height, t.shown, t.detector, 100.0 * t.detector / t.shown, t.found, 100.0 * t.found / t.shown,
                    t.alone, t.clear, t.empty, 100.0 * t.clear / t.empty);
        std::fflush(stdout);
        turning.push_back(turn);
    }

    std::printf("\nTargets (neural finder):\n");
    for (const auto& r : runs) {
        const zarvo_test::FinderTally& t = r->neural_tally;
        const double found = t.found_share(), close = t.with_face ? 1.0 * r->neural_within_3pc / t.with_face : 0;
        std::printf("  %dx%d finds >= 99 %% of the detector's faces: %.2f %%, %s; centre within 3 %% of the width "
                    "on >= 99 %%: %.2f %%, %s\n",
                    r->size.width, r->size.height, 100 * found, verdict(found >= 0.99), 100 * close,
                    verdict(close >= 0.99));
    }
    for (const Turning& turn : turning) {
        const zarvo_test::TurningTally& t = turn.tally;
        const double found = 1.0 * t.found / t.shown, clear = 1.0 * t.clear / t.empty;
        std::printf("  %dx%d turning head: found on >= 99 %% of its frames once followed: %.2f %%, %s; no face on "
                    ">= 99 %% of the empty ones: %.2f %%, %s\n",
                    turn.size.width, turn.size.height, 100 * found, verdict(found >= 0.99), 100 * clear,
                    verdict(clear >= 0.99));
    }
    return 0;
}
