// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-bench: the window's frame-loop pass, stage by stage, against the bare
// face detector, on fixed frames, with zarvo-board-sim on a pseudo-terminal.
//
//   zarvo-bench [--rounds N] [--warm-up N] [--memory-passes N] [--sizes WxH,WxH,...]
//
// Per frame size it prints the median and 99th percentile of each stage of
// App::record_pass and of the whole pass; the same for a bare loop of
// cvtColor + detectMultiScale with the finder's settings on the same frame,
// interleaved round by round with the passes; one plain copy of the frame,
// measured in the same rounds; peak memory and the memory growth over
// --memory-passes passes after the warm-up. The machine may be shared and
// noisy, so the verdicts are ratios of figures taken in the same run.
//
// The "Smooth" columns: in the same rounds, on the same frame of the rig's
// room with a face that moves as people do (tests/support/moving_face.h),
// the whole pass of a second window with the Smooth profile (its own board
// simulator), the Smooth finder on its own (opr::FaceSearch, followed as the
// profile follows a face) and the bare detector (opr::detect_faces): their
// mean wall and CPU times, the rate ratio of the Smooth pass to the
// detector, and the share of the detector's faces the finder finds, and
// within 2 px. The first window's pass runs the Classic profile.
//
// The neural columns, when the neural finder's model is there (the setup
// fetches it): a third window, Smooth with the neural finder, on the same
// frames, and the neural finder on its own: its rate against the bare
// detector, its p99 against its median, the share of the detector's faces
// it finds and the faces it finds that the detector missed.
// Headless on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/App.h"
#include "bench_options.h"
#include "bench_stats.h"
#include "board_sim.h"
#include "console.h"
#include "tests/support/moving_face.h"
#include "vision/face_search.h"
#include "vision/neural_face.h"
#include "vision/opr.h"
#include "work_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stage = App::PassStage;

// The frames fed to the window: fixed pictures of one face in a room, made by
// zarvo-make-bench-frames. Every frame the benchmark uses comes from here.
cv::Mat bench_frame(const cv::Size& size)
{
    const std::string path = std::string(ZARVO_TEST_DATA_DIR) + "/bench/face_" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + ".png";
    cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR);
    if (frame.empty())
        std::fprintf(stderr, "zarvo-bench: no frame %s (zarvo-make-bench-frames makes them)\n", path.c_str());
    return frame;
}

// A camera that hands out copies of one frame, as a driver fills a new image
// on every read.
class FixedCamera : public cv::VideoCapture {
public:
    explicit FixedCamera(std::shared_ptr<const cv::Mat> frame) : frame_(std::move(frame)) {}
    bool isOpened() const override { return true; }
    void release() override {}
    bool set(int, double) override { return true; }
    bool read(cv::OutputArray image) override
    {
        frame_->copyTo(image);
        return true;
    }

private:
    std::shared_ptr<const cv::Mat> frame_;
};

double ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Summary {
    double median = 0;
    double p99 = 0;
};

Summary summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

// Resident memory now and the heap in use, in bytes; peak resident memory.
long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

long heap_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

long peak_resident_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

double mb(long bytes) { return bytes / (1024.0 * 1024.0); }

struct Options {
    long rounds = 1000;
    long warm_up = 100;
    long memory_passes = 10000;
    std::vector<cv::Size> sizes{{640, 480}, {960, 540}, {1280, 720}};
};

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (a == "--rounds" && ok)
            ok = bench::parse_count(value, o.rounds) && o.rounds > 0;
        else if (a == "--warm-up" && ok)
            ok = bench::parse_count(value, o.warm_up);
        else if (a == "--memory-passes" && ok)
            ok = bench::parse_count(value, o.memory_passes);
        else if (a == "--sizes" && ok)
            ok = bench::parse_sizes(value, o.sizes);
        else
            ok = false;
        if (!ok)
            return false;
        ++i;
    }
    return true;
}

// The window's stages as the table names them, in pass order.
constexpr std::array<Stage, 6> kStages{Stage::Read, Stage::Aim,  Stage::Convert,
                                       Stage::Show, Stage::Pump, Stage::Exchange};
const char* stage_name(Stage stage)
{
    switch (stage) {
    case Stage::Read:
        return "camera read";
    case Stage::Aim:
        return "face finding and aiming";
    case Stage::Convert:
        return "display: conversion";
    case Stage::Show:
        return "display: pixmap and label";
    case Stage::Pump:
        return "event pump";
    case Stage::Exchange:
        return "exchange with the board";
    }
    return "?";
}

// Times the label's own repaints: each paint event the label gets is handed on
// to it from here, between two clock readings, and counted. The rest of the
// event pump (other widgets' repaints, a line edit's blinking cursor, the
// serial port's notifier) is not the display of the frame.
class RepaintTimer : public QObject {
public:
    long paints = 0;
    double last_ms = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        inside_ = true;
        const Clock::time_point start = Clock::now();
        QCoreApplication::sendEvent(watched, event);
        last_ms += ms(start, Clock::now());
        inside_ = false;
        ++paints;
        return true;
    }

private:
    bool inside_ = false;
};

struct Row {
    cv::Size size;
    double pass = 0, bare = 0, rate_ratio = 0, display = 0, copy = 0, rss_growth = 0, heap_growth = 0, peak = 0;
    // "Smooth": the finder and the bare detector on the moving face (means).
    double smooth = 0, smooth_cpu = 0, moving_bare = 0, moving_bare_cpu = 0, smooth_found = 0, smooth_close = 0;
    // The window's whole pass with the Smooth profile on the same frames.
    double smooth_pass = 0, smooth_pass_cpu = 0;
    // The same with the neural finder (medians and p99 of the pass), and
    // the neural finder alone.
    bool neural = false;
    double neural_pass = 0, neural_pass_cpu = 0, neural_pass_p50 = 0, neural_pass_p99 = 0;
    double neural_alone = 0, neural_found = 0;
    long neural_extra = 0;
    double smooth_pass_p50 = 0, smooth_pass_p99 = 0;
};

// The process's CPU time, all threads, user and system, in milliseconds.
double cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
}

double mean(const std::vector<double>& samples)
{
    double sum = 0;
    for (double x : samples)
        sum += x;
    return samples.empty() ? 0 : sum / samples.size();
}

class Bench {
public:
    Bench(App& app, std::shared_ptr<cv::Mat> shown, const Options& options, cv::Mat face_photo, App& smooth_app,
          std::shared_ptr<cv::Mat> smooth_shown, App* neural_app, std::shared_ptr<cv::Mat> neural_shown)
        : app_(app), camera_frame_(std::move(shown)), options_(options), face_photo_(std::move(face_photo)),
          smooth_app_(smooth_app), smooth_frame_(std::move(smooth_shown)), neural_app_(neural_app),
          neural_frame_(std::move(neural_shown))
    {
        app_.label->installEventFilter(&repaints_);
    }

    // Stage ends, as the window reports them.
    void stage_done(Stage stage) { ends_[static_cast<size_t>(stage)] = Clock::now(); }

    bool run(const cv::Size& size, Row& row)
    {
        const cv::Mat frame = bench_frame(size);
        if (frame.empty())
            return false;
        *camera_frame_ = frame;
        row.size = size;

        std::vector<double> stages[kStages.size()], pass, bare, copy, display, repaint;
        long passes_without_face = 0, searches_without_face = 0;
        cv::Mat grey, copied(frame.size(), frame.type());
        std::vector<cv::Rect> faces;

        auto one_pass = [&](bool keep) {
            repaints_.last_ms = 0;
            const Clock::time_point start = Clock::now();
            app_.record_pass();
            if (!app_.face_detected)
                ++passes_without_face;
            if (!keep)
                return;
            Clock::time_point from = start;
            for (size_t i = 0; i < kStages.size(); ++i) {
                stages[i].push_back(ms(from, ends_[i]));
                from = ends_[i];
            }
            pass.push_back(ms(start, ends_.back()));
            // Conversion, pixmap and label, then the label's repaint.
            display.push_back(ms(ends_[static_cast<size_t>(Stage::Aim)], ends_[static_cast<size_t>(Stage::Show)]) +
                              repaints_.last_ms);
            repaint.push_back(repaints_.last_ms);
        };
        auto one_search = [&](bool keep) {
            const Clock::time_point start = Clock::now();
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            opr::face_cascade.detectMultiScale(grey, faces, opr::kScaleFactor, opr::kMinNeighbors);
            const Clock::time_point end = Clock::now();
            if (faces.empty())
                ++searches_without_face;
            if (keep)
                bare.push_back(ms(start, end));
        };
        // "Smooth": the finder and the bare detector on the next frame of
        // the moving face, in alternating order.
        zarvo_test::MovingFace moving(size, face_photo_);
        opr::FaceSearch finder;
        zarvo_test::Follower follower;
        zarvo_test::FinderTally tally;
        std::vector<double> smooth, smooth_cpu, moving_bare, moving_bare_cpu, smooth_pass, smooth_pass_cpu;
        std::vector<double> neural_pass, neural_pass_cpu, neural_alone, neural_alone_cpu;
        opr::NeuralFaceSearch neural_finder;
        const bool neural = neural_app_ && neural_finder.load(opr::kFaceModelFile);
        zarvo_test::Follower neural_follower;
        zarvo_test::FinderTally neural_tally;
        long moving_frame = 0;
        auto one_smooth = [&](bool keep, bool finder_first) {
            const long n = moving_frame++;
            const cv::Mat picture = moving.frame(n);
            std::vector<cv::Rect> by_finder, by_detector;
            auto timed = [&](auto search, std::vector<double>& wall, std::vector<double>& cpu) {
                const double cpu_start = cpu_ms();
                const Clock::time_point start = Clock::now();
                search();
                const Clock::time_point end = Clock::now();
                const double cpu_end = cpu_ms();
                if (keep) {
                    wall.push_back(ms(start, end));
                    cpu.push_back(cpu_end - cpu_start);
                }
            };
            std::vector<cv::Rect> by_neural;
            auto run_finder = [&] { by_finder = finder.find(picture, follower.followed()); };
            auto run_detector = [&] { by_detector = opr::detect_faces(picture); };
            auto run_neural = [&] {
                if (neural)
                    by_neural = neural_finder.find(picture, neural_follower.followed());
            };
            if (finder_first) {
                timed(run_finder, smooth, smooth_cpu);
                timed(run_neural, neural_alone, neural_alone_cpu);
                timed(run_detector, moving_bare, moving_bare_cpu);
            } else {
                timed(run_detector, moving_bare, moving_bare_cpu);
                timed(run_neural, neural_alone, neural_alone_cpu);
                timed(run_finder, smooth, smooth_cpu);
            }
            follower.update(by_finder);
            neural_follower.update(by_neural);
            if (keep) {
                tally.add(moving.face_point(n), by_detector, by_finder);
                if (neural)
                    neural_tally.add(moving.face_point(n), by_detector, by_neural);
            }
            // The same frame through the window's pass with the Smooth
            // profile, and with the neural finder.
            *smooth_frame_ = picture;
            auto smooth_window = [&] { timed([&] { smooth_app_.record_pass(); }, smooth_pass, smooth_pass_cpu); };
            auto neural_window = [&] {
                if (!neural)
                    return;
                *neural_frame_ = picture;
                timed([&] { neural_app_->record_pass(); }, neural_pass, neural_pass_cpu);
            };
            if (finder_first) {
                smooth_window();
                neural_window();
            } else {
                neural_window();
                smooth_window();
            }
        };
        auto one_copy = [&] {
            const Clock::time_point start = Clock::now();
            frame.copyTo(copied);
            copy.push_back(ms(start, Clock::now()));
        };

        for (long i = 0; i < options_.warm_up; ++i) {
            one_pass(false);
            one_search(false);
            one_smooth(false, i % 2 == 0);
        }
        const long paints_before = repaints_.paints;
        for (long i = 0; i < options_.rounds; ++i) {
            // Alternate the order, so neither loop always runs on a cache
            // or a scheduler slice the other left behind.
            if (i % 2 == 0) {
                one_pass(true);
                one_search(true);
            } else {
                one_search(true);
                one_pass(true);
            }
            one_copy();
            one_smooth(true, i % 2 == 1);
            if (!app_.is_connected || !smooth_app_.is_connected || (neural_app_ && !neural_app_->is_connected)) {
                std::fprintf(stderr, "zarvo-bench: the board simulator stopped answering\n");
                return false;
            }
        }
        const double paints_per_pass =
            static_cast<double>(repaints_.paints - paints_before) / static_cast<double>(options_.rounds);

        // Memory: after the rounds above, which also warm the allocator up.
        const long rss_before = resident_bytes(), heap_before = heap_bytes();
        long rss_max = rss_before;
        for (long i = 0; i < options_.memory_passes; ++i) {
            one_pass(false);
            if (i % 100 == 0)
                rss_max = std::max(rss_max, resident_bytes());
        }
        const long rss_after = resident_bytes(), heap_after = heap_bytes();
        rss_max = std::max(rss_max, rss_after);

        const Summary p = summarise(pass), b = summarise(bare), c = summarise(copy), d = summarise(display);
        row.pass = p.median;
        row.bare = b.median;
        row.rate_ratio = b.median / p.median;
        row.display = d.median;
        row.copy = c.median;
        row.rss_growth = mb(rss_after - rss_before);
        row.heap_growth = mb(heap_after - heap_before);
        row.peak = mb(peak_resident_bytes());
        row.smooth = mean(smooth);
        row.smooth_cpu = mean(smooth_cpu);
        row.moving_bare = mean(moving_bare);
        row.moving_bare_cpu = mean(moving_bare_cpu);
        row.smooth_found = tally.found_share();
        row.smooth_close = tally.close_share();
        row.smooth_pass = mean(smooth_pass);
        row.smooth_pass_cpu = mean(smooth_pass_cpu);
        const Summary sp = summarise(smooth_pass);
        row.smooth_pass_p50 = sp.median;
        row.smooth_pass_p99 = sp.p99;
        row.neural = neural;
        if (neural) {
            const Summary np = summarise(neural_pass);
            row.neural_pass = mean(neural_pass);
            row.neural_pass_cpu = mean(neural_pass_cpu);
            row.neural_pass_p50 = np.median;
            row.neural_pass_p99 = np.p99;
            row.neural_alone = mean(neural_alone);
            row.neural_found = neural_tally.found_share();
            row.neural_extra = neural_tally.finder_alone;
        }

        std::printf("\n%dx%d: %ld rounds of one pass, one bare search and one copy, after %ld warm-up rounds\n",
                    size.width, size.height, options_.rounds, options_.warm_up);
        std::printf("  %-40s %10s %10s\n", "", "median ms", "p99 ms");
        for (size_t i = 0; i < kStages.size(); ++i) {
            const Summary s = summarise(stages[i]);
            std::printf("  pass: %-34s %10.3f %10.3f\n", stage_name(kStages[i]), s.median, s.p99);
        }
        std::printf("  pass: %-34s %10.3f %10.3f\n", "whole pass", p.median, p.p99);
        std::printf("  %-40s %10.3f %10.3f\n", "bare cvtColor + detectMultiScale", b.median, b.p99);
        const Summary r = summarise(repaint);
        std::printf("  %-40s %10.3f %10.3f\n", "  of the pump: the label's repaint", r.median, r.p99);
        std::printf("  %-40s %10.3f %10.3f\n", "display path (conversion, pixmap, repaint)", d.median, d.p99);
        std::printf("  %-40s %10.3f %10.3f\n", "plain copy of the frame", c.median, c.p99);
        std::printf("  pass rate / bare detector rate (medians)   %.3f\n", row.rate_ratio);
        std::printf("  display path / plain copy (medians)        %.1f\n", row.display / row.copy);
        std::printf(
            "  Smooth: the finder on the moving face, mean %.3f ms (CPU %.3f ms); the bare detector on the same "
            "frames %.3f ms (CPU %.3f ms); rate ratio %.2f (CPU %.2f)\n",
            row.smooth, row.smooth_cpu, row.moving_bare, row.moving_bare_cpu, row.moving_bare / row.smooth,
            row.moving_bare_cpu / row.smooth_cpu);
        std::printf(
            "  Smooth: the window's pass with the Smooth profile on the same frames, mean %.3f ms (CPU %.3f ms); "
            "rate ratio to the bare detector %.2f (CPU %.2f)\n",
            row.smooth_pass, row.smooth_pass_cpu, row.moving_bare / row.smooth_pass,
            row.moving_bare_cpu / row.smooth_pass_cpu);
        std::printf(
            "  Smooth: the detector found the face on %ld frames, the finder on %.2f %% of them, within 2 px on "
            "%.2f %%\n",
            tally.with_face, 100 * row.smooth_found, 100 * row.smooth_close);
        std::printf("  label repaints per pass %.2f; passes without a face %ld, bare searches without one %ld\n",
                    paints_per_pass, passes_without_face, searches_without_face);
        std::printf("  memory over %ld passes: resident %+.2f MB (highest %+.2f MB), heap in use %+.2f MB; "
                    "peak resident so far %.1f MB\n",
                    options_.memory_passes, row.rss_growth, mb(rss_max - rss_before), row.heap_growth, row.peak);
        std::fflush(stdout);
        return true;
    }

private:
    App& app_;
    std::shared_ptr<cv::Mat> camera_frame_;
    const Options& options_;
    RepaintTimer repaints_;
    cv::Mat face_photo_;
    App& smooth_app_;
    std::shared_ptr<cv::Mat> smooth_frame_;
    App* neural_app_;  // Smooth with the neural finder; null without its model
    std::shared_ptr<cv::Mat> neural_frame_;
    std::array<Clock::time_point, kStages.size()> ends_{};
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void print_summary(const std::vector<Row>& rows, long memory_passes)
{
    std::printf("\n| frame | pass (median ms) | bare detector (median ms) | pass rate / detector rate "
                "| display path (ms) | plain copy (ms) | display / copy | memory growth over %ld passes (MB) "
                "| peak resident (MB) | Smooth pass, moving face (mean ms, CPU ms) "
                "| Smooth finder alone (mean ms, CPU ms) | bare detector, moving face (mean ms, CPU ms) "
                "| Smooth pass rate / detector rate (wall, CPU) | Smooth: face found, centre within 2 px |\n",
                memory_passes);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %dx%d | %.2f | %.2f | %.3f | %.3f | %.3f | %.1f | %+.2f resident, %+.2f heap | %.0f "
                    "| %.2f, %.2f | %.2f, %.2f | %.2f, %.2f | %.2f, %.2f | %.2f %%, %.2f %% |\n",
                    r.size.width, r.size.height, r.pass, r.bare, r.rate_ratio, r.display, r.copy, r.display / r.copy,
                    r.rss_growth, r.heap_growth, r.peak, r.smooth_pass, r.smooth_pass_cpu, r.smooth, r.smooth_cpu,
                    r.moving_bare, r.moving_bare_cpu, r.moving_bare / r.smooth_pass,
                    r.moving_bare_cpu / r.smooth_pass_cpu, 100 * r.smooth_found, 100 * r.smooth_close);

    std::printf("\nTargets:\n");
    for (const Row& r : rows) {
        if (r.size == cv::Size(960, 540))
            std::printf("  960x540 pass rate >= 0.95 of the bare detector's: %.3f, %s\n", r.rate_ratio,
                        verdict(r.rate_ratio >= 0.95));
    }
    for (const Row& r : rows)
        std::printf("  %dx%d display path <= 4 plain copies of the frame: %.1f, %s\n", r.size.width, r.size.height,
                    r.display / r.copy, verdict(r.display <= 4 * r.copy));
    for (const Row& r : rows) {
        const double growth = std::max(r.rss_growth, r.heap_growth);
        std::printf("  %dx%d memory growth <= 1 MB over %ld passes: %+.2f MB, %s\n", r.size.width, r.size.height,
                    memory_passes, growth, verdict(growth <= 1.0));
    }
    for (const Row& r : rows) {
        const double ratio = r.moving_bare / r.smooth_pass;
        if (r.size == cv::Size(960, 540) || r.size == cv::Size(1280, 720))
            std::printf("  %dx%d Smooth pass rate >= 3 x the bare detector's: %.2f, %s\n", r.size.width, r.size.height,
                        ratio, verdict(ratio >= 3));
        std::printf("  %dx%d Smooth finds >= 99 %% of the detector's faces: %.2f %%, %s; centre within 2 px on "
                    ">= 95 %%: %.2f %%, %s\n",
                    r.size.width, r.size.height, 100 * r.smooth_found, verdict(r.smooth_found >= 0.99),
                    100 * r.smooth_close, verdict(r.smooth_close >= 0.95));
        if (r.size == cv::Size(960, 540) || r.size == cv::Size(1280, 720))
            std::printf("  %dx%d Smooth pass p99 <= 2 x its median: %.2f, %s\n", r.size.width, r.size.height,
                        r.smooth_pass_p99 / r.smooth_pass_p50, verdict(r.smooth_pass_p99 <= 2 * r.smooth_pass_p50));
    }
    if (rows.empty() || !rows.front().neural) {
        std::printf("\nNo neural finder columns: its model %s is not in the working directory (the setup fetches "
                    "it)\n",
                    opr::kFaceModelFile);
        return;
    }
    std::printf("\nThe neural finder: the window's pass with Smooth and the neural finder on the moving face, and "
                "the finder alone, against the bare detector on the same frames\n\n");
    std::printf("| frame | bare detector (mean ms, CPU ms) | Smooth pass, neural (mean ms, CPU ms) | its p50 / p99 "
                "ms | its rate / the detector's (wall, CPU) | Smooth pass, cascade, p50 / p99 ms | neural finder "
                "alone (mean ms) | share of the detector's faces found | faces found that the detector missed |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %dx%d | %.2f, %.2f | %.2f, %.2f | %.2f / %.2f | %.2f, %.2f | %.2f / %.2f | %.2f | %.2f %% | "
                    "%ld |\n",
                    r.size.width, r.size.height, r.moving_bare, r.moving_bare_cpu, r.neural_pass, r.neural_pass_cpu,
                    r.neural_pass_p50, r.neural_pass_p99, r.moving_bare / r.neural_pass,
                    r.moving_bare_cpu / r.neural_pass_cpu, r.smooth_pass_p50, r.smooth_pass_p99, r.neural_alone,
                    100 * r.neural_found, r.neural_extra);
    std::printf("\nTargets (neural finder):\n");
    for (const Row& r : rows) {
        if (r.size != cv::Size(960, 540) && r.size != cv::Size(1280, 720))
            continue;
        const double ratio = r.moving_bare / r.neural_pass;
        std::printf("  %dx%d Smooth pass with the neural finder >= 4 x the bare detector's rate: %.2f, %s; p99 <= "
                    "2 x median: %.2f, %s\n",
                    r.size.width, r.size.height, ratio, verdict(ratio >= 4), r.neural_pass_p99 / r.neural_pass_p50,
                    verdict(r.neural_pass_p99 <= 2 * r.neural_pass_p50));
        std::printf("  %dx%d neural finder finds >= 99 %% of the detector's faces: %.2f %%, %s\n", r.size.width,
                    r.size.height, 100 * r.neural_found, verdict(r.neural_found >= 0.99));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: zarvo-bench [--rounds N] [--warm-up N] [--memory-passes N] "
                             "[--sizes WxH,WxH,...]\n"
                             "  defaults: --rounds 1000 --warm-up 100 --memory-passes 10000 "
                             "--sizes 640x480,960x540,1280x720\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // The window's working directory, prepared as for the real program.
    zarvo_test::WorkDir work(/*with_cascade=*/true);
    if (!work.ready()) {
        std::fprintf(stderr, "zarvo-bench: cannot prepare a working directory\n");
        return 1;
    }

    zarvo_test::BoardSim sim({"--ready-delay", "0"});
    if (sim.port.isEmpty()) {
        std::fprintf(stderr, "zarvo-bench: the board simulator did not start\n");
        return 1;
    }

    // The window's console lines are not part of the table.
    std::optional<zarvo_test::QuietConsole> quiet(std::in_place);
    if (!opr::load_face_cascade(opr::kCascadeFile)) {
        quiet.reset();
        std::fprintf(stderr, "zarvo-bench: cannot load the face detector\n");
        return 1;
    }
    auto frame = std::make_shared<cv::Mat>();
    std::unique_ptr<Bench> bench;
    App::Environment env;
    env.open_camera = [frame](int) { return std::make_unique<FixedCamera>(frame); };
    auto engine = std::make_shared<std::mt19937_64>(12345);
    env.random = [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
    env.enter_frame_loop = false;
    env.stage_done = [&bench](Stage stage) {
        if (bench)
            bench->stage_done(stage);
    };
    App app(std::move(env));
    app.COMlineEdit->setText(sim.port);
    app.connect();
    quiet.reset();
    if (!app.is_connected) {
        std::fprintf(stderr, "zarvo-bench: cannot connect to the board simulator on %s\n", qPrintable(sim.port));
        return 1;
    }
    const cv::Mat face_photo = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
    if (face_photo.empty()) {
        std::fprintf(stderr, "zarvo-bench: cannot read %s/astronaut_face.jpg\n", ZARVO_TEST_DATA_DIR);
        return 1;
    }
    // A second window with the Smooth profile, its own camera and board.
    zarvo_test::BoardSim smooth_sim({"--ready-delay", "0"});
    auto smooth_frame = std::make_shared<cv::Mat>(480, 640, CV_8UC3, cv::Scalar::all(128));
    App::Environment smooth_env;
    smooth_env.open_camera = [smooth_frame](int) { return std::make_unique<FixedCamera>(smooth_frame); };
    smooth_env.random = [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
    smooth_env.enter_frame_loop = false;
    quiet.emplace();
    App smooth_app(std::move(smooth_env));
    smooth_app.TrackingProfileCombo->setCurrentText("Smooth");
    smooth_app.update_angles();
    smooth_app.COMlineEdit->setText(smooth_sim.port);
    smooth_app.connect();
    quiet.reset();
    if (smooth_sim.port.isEmpty() || !smooth_app.is_connected ||
        smooth_app.tracking_profile() != App::TrackingProfile::Smooth) {
        std::fprintf(stderr, "zarvo-bench: cannot set up the window with the Smooth profile\n");
        return 1;
    }
    // A third window: Smooth with the neural finder, where its model is.
    std::unique_ptr<App> neural_app;
    std::optional<zarvo_test::BoardSim> neural_sim;
    auto neural_frame = std::make_shared<cv::Mat>(480, 640, CV_8UC3, cv::Scalar::all(128));
    const std::string model = std::string(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;
    if (QFile::copy(QString::fromStdString(model), work.path(opr::kFaceModelFile))) {
        neural_sim.emplace(QStringList{"--ready-delay", "0"});
        App::Environment neural_env;
        neural_env.open_camera = [neural_frame](int) { return std::make_unique<FixedCamera>(neural_frame); };
        neural_env.random = [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
        neural_env.enter_frame_loop = false;
        quiet.emplace();
        neural_app = std::make_unique<App>(std::move(neural_env));
        neural_app->TrackingProfileCombo->setCurrentText("Smooth");
        if (auto* finder = neural_app->find_widget<QComboBox>("FinderCombo"))
            finder->setCurrentText("Neural");
        neural_app->update_angles();
        neural_app->COMlineEdit->setText(neural_sim->port);
        neural_app->connect();
        quiet.reset();
        if (!neural_app->is_connected || neural_app->face_finder() != App::FaceFinder::Neural) {
            std::fprintf(stderr, "zarvo-bench: cannot set up the window with the neural finder\n");
            return 1;
        }
    } else {
        std::printf("zarvo-bench: no neural finder model at %s; its columns are left out\n", model.c_str());
    }
    bench = std::make_unique<Bench>(app, frame, options, face_photo, smooth_app, smooth_frame, neural_app.get(),
                                    neural_frame);

    std::ifstream loadavg("/proc/loadavg");
    std::string load1, load5, load15;
    loadavg >> load1 >> load5 >> load15;
    std::printf("zarvo-bench: Qt %s on the %s platform, OpenCV %s with %d threads, %ld processors, "
                "load average %s %s %s\n",
                qVersion(), qPrintable(QGuiApplication::platformName()), CV_VERSION, cv::getNumThreads(),
                sysconf(_SC_NPROCESSORS_ONLN), load1.c_str(), load5.c_str(), load15.c_str());
    std::printf("board: zarvo-board-sim on %s; frames from %s/bench\n", qPrintable(sim.port), ZARVO_TEST_DATA_DIR);
    std::fflush(stdout);

    std::vector<Row> rows;
    for (const cv::Size& size : options.sizes) {
        Row row;
        quiet.emplace();
        const bool ok = bench->run(size, row);
        quiet.reset();
        if (!ok)
            return 1;
        rows.push_back(row);
    }
    print_summary(rows, options.memory_passes);
    return 0;
}
