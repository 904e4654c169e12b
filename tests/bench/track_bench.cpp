// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-track-bench: the tracking profiles side by side on the rig, in
// simulated time, through the window's real pass and the link to the board
// simulator (3 degrees a command), with the wide limits and the default
// sensitivity.
//
//   zarvo-track-bench [--resolution WxH] [--frames N] [--paths still,drift,...]
//
// For each path and profile: the frames to the first lock and to each
// re-lock after a jump, against the slew floor (the frames the mount itself
// needs); the share of frames locked; the RMS and largest error between
// where the camera points and the face (degrees); the overshoot past a face
// that jumped; servo reversals a second with the face at rest; and switches
// to the second person. Each Smooth figure is also given as a ratio to
// Classic's from the same run (or to the floor, for the frames to lock).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>

#include <opencv2/imgcodecs.hpp>

#include "console.h"
#include "loop_driver.h"
#include "slew_floor.h"
#include "vision/opr.h"
#include "work_dir.h"

namespace {

constexpr int kLockRadius = 40;  // the window's, in camera pixels

struct Options {
    cv::Size resolution{960, 540};
    int frames = 600;
    std::vector<std::string> paths{"still", "drift", "circle", "jumps", "walkout", "twopeople"};
};

rig::PathOptions path_for(const std::string& name)
{
    rig::PathOptions path;
    path.kind = *rig::path_kind_from_name(name);
    switch (path.kind) {
    case rig::PathKind::Still:
        path.start = {102.2, 91.3};  // off centre at the start: a lock to make
        break;
    case rig::PathKind::Jumps:
        path.start = {96, 93};
        path.dwell = 2;
        path.places = {{-8, 3}, {4, -5}, {12, 2}, {0, 0}};
        break;
    case rig::PathKind::WalkOut:
        path.start = {92, 91};
        path.dwell = 2;
        path.door_pan = 112;
        path.speed = 20;
        path.away = 4;
        break;
    case rig::PathKind::TwoPeople:
        path.start = {95, 92};
        path.dwell = 1;
        break;
    default:
        path.start = {93, 91};
    }
    return path;
}

double distance(rig::Direction a, rig::Direction b) { return std::hypot(a.pan - b.pan, a.tilt - b.tilt); }

struct Figures {
    int lock = -1, lock_floor = 0;
    std::vector<std::pair<int, int>> relocks;  // (frames, floor) after each jump
    double locked_share = 0;
    double rms = 0, max_error = 0;
    std::optional<double> overshoot;
    std::optional<double> reversals;  // per second, at rest
    std::optional<int> switches;
};

Figures measure(const std::vector<rig_loop::Pass>& run, const rig::PathOptions& path, double ppd, double fps)
{
    Figures f;
    const double radius = kLockRadius / ppd;
    const rig::Direction start_camera{90, 90};
    if (run.empty() || !run[0].shot.face)
        return f;
    f.lock_floor = rig_test::slew_floor(start_camera, *run[0].shot.face, rig_loop::kSimRate, radius);
    size_t first_lock = run.size();
    for (size_t i = 0; i < run.size(); ++i)
        if (run[i].locked()) {
            first_lock = i;
            f.lock = static_cast<int>(i) + 1;
            break;
        }
    int with_face = 0, locked = 0;
    double sum = 0;
    for (size_t i = first_lock; i < run.size(); ++i) {
        const rig_loop::Pass& p = run[i];
        if (!p.shot.face)
            continue;
        ++with_face;
        locked += p.locked();
        const double e = distance(p.shot.camera, *p.shot.face);
        sum += e * e;
        f.max_error = std::max(f.max_error, e);
    }
    if (with_face > 0) {
        f.locked_share = double(locked) / with_face;
        f.rms = std::sqrt(sum / with_face);
    }
    if (path.kind == rig::PathKind::Jumps) {
        double overshoot = 0;
        for (size_t i = std::max<size_t>(first_lock, 1); i < run.size(); ++i) {
            const rig::Direction before = *run[i - 1].shot.face, face = *run[i].shot.face;
            if (distance(before, face) < radius)
                continue;
            const int floor = rig_test::slew_floor(run[i].shot.camera, face, rig_loop::kSimRate, radius);
            int relock = -1;
            const double along_pan = face.pan - before.pan, along_tilt = face.tilt - before.tilt;
            const double length = std::hypot(along_pan, along_tilt);
            for (size_t j = i; j < run.size() && distance(*run[j].shot.face, face) < radius; ++j) {
                if (relock < 0 && run[j].locked())
                    relock = static_cast<int>(j - i) + 1;
                overshoot = std::max(overshoot, ((run[j].shot.camera.pan - face.pan) * along_pan +
                                                 (run[j].shot.camera.tilt - face.tilt) * along_tilt) /
                                                    length);
            }
            f.relocks.emplace_back(relock, floor);
        }
        f.overshoot = overshoot;
    }
    if (path.kind == rig::PathKind::Still && first_lock + 30 < run.size())
        f.reversals = rig_loop::reversals_per_second(run, fps, first_lock + 30);
    if (path.kind == rig::PathKind::TwoPeople) {
        // A switch: the camera turns to point nearer the second person's face
        // than the first's.
        int switches = 0;
        bool on_second = false;
        for (const rig_loop::Pass& p : run) {
            const bool nearer_second =
                p.shot.second && p.shot.face && distance(p.shot.camera, p.shot.second->face) < radius &&
                distance(p.shot.camera, p.shot.second->face) < distance(p.shot.camera, *p.shot.face);
            switches += nearer_second && !on_second;
            on_second = nearer_second;
        }
        f.switches = switches;
    }
    return f;
}

std::string frames_text(int frames, int floor)
{
    return (frames < 0 ? std::string("none") : std::to_string(frames)) + " (" + std::to_string(floor) + ")";
}

std::string ratio(double smooth, double classic)
{
    if (classic == 0)
        return smooth == 0 ? "=" : "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", smooth / classic);
    return text;
}

std::string number(double value, const char* format = "%.2f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--resolution") {
            int w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2)
                return false;
            o.resolution = {w, h};
        } else if (a == "--frames") {
            o.frames = std::atoi(v.c_str());
            if (o.frames < 60)
                return false;
        } else if (a == "--paths") {
            o.paths.clear();
            std::stringstream list(v);
            for (std::string name; std::getline(list, name, ',');) {
                if (!rig::path_kind_from_name(name))
                    return false;
                o.paths.push_back(name);
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: zarvo-track-bench [--resolution WxH] [--frames N (60 or more)] "
                             "[--paths still,drift,circle,jumps,walkout,twopeople]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    zarvo_test::WorkDir work(/*with_cascade=*/true);
    const cv::Mat photo = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", cv::IMREAD_COLOR);
    std::optional<zarvo_test::QuietConsole> quiet(std::in_place);
    if (!work.ready() || photo.empty() || !opr::load_face_cascade(opr::kCascadeFile)) {
        quiet.reset();
        std::fprintf(stderr, "zarvo-track-bench: cannot prepare the working directory, the photograph or the "
                             "face detector\n");
        return 1;
    }
    std::printf("| path | profile | frames to lock (floor) | re-locks after jumps (floor) | locked | RMS error "
                "(deg) | max error (deg) | overshoot (deg) | reversals/s at rest | switches |\n");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (const std::string& name : options.paths) {
        Figures by_profile[2];
        for (int k = 0; k < 2; ++k) {
            rig_loop::Setup setup;
            setup.camera.resolution = options.resolution;
            setup.path = path_for(name);
            setup.profile = k == 0 ? "Classic" : "Smooth";
            std::string error;
            rig_loop::Loop loop(setup, photo, &error);
            if (!error.empty()) {
                quiet.reset();
                std::fprintf(stderr, "zarvo-track-bench: %s\n", error.c_str());
                return 1;
            }
            const std::vector<rig_loop::Pass> run = loop.passes(options.frames);
            const Figures f = measure(run, setup.path, loop.world->pixels_per_degree(), setup.camera.fps);
            by_profile[k] = f;
            std::string relocks;
            for (const auto& [frames, floor] : f.relocks)
                relocks += (relocks.empty() ? "" : ", ") + frames_text(frames, floor);
            std::printf("| %s | %s | %s | %s | %.0f%% | %.2f | %.2f | %s | %s | %s |\n", name.c_str(),
                        setup.profile.c_str(), frames_text(f.lock, f.lock_floor).c_str(),
                        relocks.empty() ? "-" : relocks.c_str(), 100 * f.locked_share, f.rms, f.max_error,
                        f.overshoot ? number(*f.overshoot).c_str() : "-",
                        f.reversals ? number(*f.reversals, "%.1f").c_str() : "-",
                        f.switches ? std::to_string(*f.switches).c_str() : "-");
            std::fflush(stdout);
        }
        const Figures &c = by_profile[0], &s = by_profile[1];
        std::printf("| %s | Smooth / Classic | %s | | %s | %s | %s | %s | %s | |\n", name.c_str(),
                    ratio(s.lock, c.lock).c_str(), ratio(s.locked_share, c.locked_share).c_str(),
                    ratio(s.rms, c.rms).c_str(), ratio(s.max_error, c.max_error).c_str(),
                    s.overshoot ? ratio(*s.overshoot, *c.overshoot).c_str() : "",
                    s.reversals ? ratio(*s.reversals, *c.reversals).c_str() : "");
        std::fflush(stdout);
    }
    return 0;
}
