// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-track-bench: the tracking profiles side by side on the rig, in
// simulated time, through the window's real pass and the link to the board
// simulator (3 degrees a command), with the wide limits and the default
// sensitivity, over a grid of cameras late by 0 to 3 frames and servos
// lagging 0 to 100 ms behind their pulses, at 30 and 15 frames a second.
//
//   zarvo-track-bench [--resolution WxH] [--seconds S | --frames N]
//                     [--paths still,drift,...] [--fps 30,15]
//                     [--delays 0,1,2,3] [--lags 0,50,100]
//                     [--servo-speed DEG] [--jitter MS]
//                     [--operator on|off|only]
//
// For each rig (frame rate, camera delay in frames, servo lag in ms), path
// and profile: the frames to the first lock and to each re-lock after a
// jump, against the slew floor (the frames the mount itself needs); the
// share of frames locked; the RMS and largest error between where the
// camera pointed and the face in each picture (degrees); the overshoot past
// a face that jumped; servo reversals a second with the face at rest; and
// switches to the second person. The profiles: Classic; Smooth with the
// panel's camera delay and servo lag set to 0 (the law that takes the
// latest reply as where the mount was); Smooth calibrated: on each rig the
// window's own Calibrate runs first (from the field of view 60, the delay
// and the lag 0), then Update, and the fields it filled (field of view,
// camera delay, servo lag) are typed into a fresh window that the figures
// come from, so that its run starts, as the others do, with the path at its
// beginning and the mount at 90/90. What Calibrate found is printed below
// each rig's table, and the whole grid is drawn again at the end, one row a
// rig. The last line of each path gives the calibrated Smooth's figures as
// ratios to Classic's from the same run.
// After the grid (--operator off leaves it out, only runs it alone),
// Smooth's operator choices beside Classic on the ideal rig.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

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
    double seconds = 12;
    int frames = 0;  // when set, instead of the seconds
    std::vector<std::string> paths{"still", "drift", "jumps"};
    std::vector<double> fps{30, 15};
    std::vector<double> delays{0, 1, 2, 3};  // frames
    std::vector<double> lags{0, 50, 100};    // ms
    double servo_speed = 600;                // of a servo that lags, degrees a second
    double jitter = 0;                       // ms
    // The operator choices' table after the grid ("on"), instead of it
    // ("only"), or not ("off").
    std::string operator_table = "on";
};

// Where the panel's field of view, camera delay and servo lag come from.
enum class Fields {
    Rig,         // the rig's own (Classic goes by none of them)
    Zero,        // delay and lag 0: the law that takes the latest reply
    Calibrated,  // what Calibrate filled in on the same rig
};

// The ways to run the rig: the profile, and where its fields come from.
struct Profile {
    const char* name;
    const char* combo;
    Fields fields;
};
constexpr Profile kProfiles[] = {
    {"Classic", "Classic", Fields::Rig},
    {"Smooth, delay and lag 0", "Smooth", Fields::Zero},
    {"Smooth, calibrated", "Smooth", Fields::Calibrated},
};
// The profile the last line of each path compares with Classic's.
constexpr size_t kCompared = 2;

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

// What the window's Calibrate left in the panel on one rig, after Update.
struct Calibration {
    bool finished = false;  // it ended with its result (not a refusal)
    bool timed = false;     // it measured the delay and the lag too
    std::string outcome;    // the window's text at its end
    int passes = 0;
    // The fields as it left them: field of view (degrees), camera delay and
    // servo lag (ms), and the inversions.
    std::string field_of_view = "60", camera_delay = "0", servo_lag = "0";
    bool invert_pan = false, invert_tilt = false;
};

// Passes after which a calibration that has not ended counts as stuck.
constexpr int kMostCalibrationPasses = 3000;

// Calibrate through the window on `camera`, as a user would on a new rig:
// Smooth chosen, the field of view at 60 and the delay and the lag at 0
// (the old law's), the person standing still; then Update, which must take
// what it filled. `error` says what kept it from running at all.
std::optional<Calibration> calibrate_on(const rig::CameraOptions& camera, const cv::Mat& photo, std::string* error)
{
    rig_loop::Setup setup;
    setup.camera = camera;
    setup.path = path_for("still");
    setup.profile = "Smooth";
    setup.field_of_view = "60";
    setup.camera_delay = setup.servo_lag = "0";
    rig_loop::Loop loop(setup, photo, error);
    if (!error->empty())
        return std::nullopt;
    App& app = *loop.app;
    auto* button = app.find_widget<QPushButton>("CalibrateButton");
    auto* fov = app.find_widget<QLineEdit>("FieldOfViewEdit");
    auto* delay = app.find_widget<QLineEdit>("CameraDelayEdit");
    auto* lag = app.find_widget<QLineEdit>("ServoLagEdit");
    if (!button || !fov || !delay || !lag) {
        *error = "the form has no Calibrate button, or no field of view, camera delay or servo lag";
        return std::nullopt;
    }
    Calibration c;
    button->click();
    while (app.calibrating() && c.passes < kMostCalibrationPasses) {
        app.record_pass();
        ++c.passes;
    }
    c.outcome = app.status_state().toStdString();
    if (app.calibrating()) {
        *error = "Calibrate had not ended after " + std::to_string(c.passes) + " passes: " + c.outcome;
        return std::nullopt;
    }
    c.finished = c.outcome.rfind("Calibrated, press Update", 0) == 0;
    c.timed = c.finished && c.outcome.find("were not measured") == std::string::npos;
    app.UpdateButton->click();
    c.field_of_view = fov->text().toStdString();
    c.camera_delay = delay->text().toStdString();
    c.servo_lag = lag->text().toStdString();
    c.invert_pan = app.InvertPan_checkbox->isChecked();
    c.invert_tilt = app.InvertTilt_checkbox->isChecked();
    const aim::CameraChain applied = app.camera_chain();
    if (std::abs(app.field_of_view() - fov->text().toDouble()) > 1e-9 ||
        std::abs(applied.delay * 1000 - delay->text().toDouble()) > 1e-6 ||
        std::abs(applied.servo_lag * 1000 - lag->text().toDouble()) > 1e-6) {
        *error = "Update did not apply what Calibrate filled in: " + c.outcome;
        return std::nullopt;
    }
    return c;
}

// The line below a rig's table: what Calibrate found against the rig's own.
std::string calibration_line(const Calibration& c, const rig::CameraOptions& camera, const App& measured)
{
    std::string line = "Calibrate (" + std::to_string(c.passes) + " passes): ";
    if (!c.finished)
        return line + c.outcome + " The calibrated Smooth runs on the fields as they were.";
    char text[240];
    std::snprintf(text, sizeof text, "field of view %s (the rig's %g), camera delay %s ms (%.1f), servo lag %s ms (%g)",
                  c.field_of_view.c_str(), camera.field_of_view, c.camera_delay.c_str(), camera.delay_ms,
                  c.servo_lag.c_str(), camera.servo_lag_ms);
    line += text;
    if (!c.timed)
        line += "; the delay and the lag not measured, left at 0: " + c.outcome;
    if (c.invert_pan != measured.InvertPan_checkbox->isChecked() ||
        c.invert_tilt != measured.InvertTilt_checkbox->isChecked())
        line += "; its inversions are not the ones that track this rig (the run keeps those)";
    return line;
}

// The panel for one profile's run on `camera`.
rig_loop::Setup setup_for(const Profile& profile, const rig::CameraOptions& camera, const std::string& path,
                          const Calibration& calibrated)
{
    rig_loop::Setup setup;
    setup.camera = camera;
    setup.path = path_for(path);
    setup.profile = profile.combo;
    switch (profile.fields) {
    case Fields::Rig:
        break;
    case Fields::Zero:
        setup.camera_delay = setup.servo_lag = "0";
        break;
    case Fields::Calibrated:
        setup.field_of_view = calibrated.field_of_view;
        setup.camera_delay = calibrated.camera_delay;
        setup.servo_lag = calibrated.servo_lag;
        break;
    }
    return setup;
}

// One rig's figures drawn together, for the grid at the end: frames to lock
// on the still face (floor) · the slowest re-lock after a jump, in frames
// beyond its floor (and the jumps never re-locked) · the largest overshoot
// past a face that jumped · command reversals a second at rest · the RMS
// error on the drifting face. A path not run shows as "-".
std::string grid_cell(const std::vector<std::pair<std::string, Figures>>& by_path)
{
    const auto find = [&](const char* name) -> const Figures* {
        for (const auto& [path, f] : by_path)
            if (path == name)
                return &f;
        return nullptr;
    };
    std::string cell;
    if (const Figures* still = find("still")) {
        cell += (still->lock < 0 ? std::string("none") : std::to_string(still->lock)) + "(" +
                std::to_string(still->lock_floor) + ")";
    } else {
        cell += "-";
    }
    cell += " · ";
    if (const Figures* jumps = find("jumps")) {
        int slowest = -1, never = 0;
        for (const auto& [relock, floor] : jumps->relocks) {
            if (relock < 0)
                ++never;
            else
                slowest = std::max(slowest, relock - floor);
        }
        cell += slowest < 0 ? std::string("none") : "+" + std::to_string(slowest);
        if (never > 0)
            cell += ", " + std::to_string(never) + " of " + std::to_string(jumps->relocks.size()) + " never";
        cell += " · " + (jumps->overshoot ? number(*jumps->overshoot) + "°" : std::string("-"));
    } else {
        cell += "- · -";
    }
    cell += " · ";
    const Figures* still = find("still");
    cell += still && still->reversals ? number(*still->reversals, "%.1f") + "/s" : std::string("-/s");
    cell += " · ";
    const Figures* drift = find("drift");
    cell += drift ? number(drift->rms) + "°" : std::string("-");
    return cell;
}

// A row of the grid: the rig, what Calibrate found on it, and each profile's cell.
std::string grid_row(double fps, double delay_frames, double delay_ms, double lag, const Calibration& c,
                     const std::vector<std::vector<std::pair<std::string, Figures>>>& by_profile)
{
    char text[160];
    std::snprintf(text, sizeof text, "| %g | %g (%.0f ms) | %g | ", fps, delay_frames, delay_ms, lag);
    std::string row = text;
    if (!c.finished)
        row += "refused | - | - | ";
    else if (!c.timed)
        row += c.field_of_view + " | not measured | not measured | ";
    else
        row += c.field_of_view + " | " + c.camera_delay + " | " + c.servo_lag + " | ";
    for (const auto& profile : by_profile)
        row += grid_cell(profile) + " | ";
    row.pop_back();
    return row;
}

void print_grid(const std::vector<std::string>& rows)
{
    std::printf("\nThe grid, one row a rig. Calibrate found: the field of view (degrees), the camera delay and the "
                "servo lag (ms). Each profile's cell: frames to lock on the still face (floor) · the slowest re-lock "
                "after a jump, in frames beyond its floor (and the jumps never re-locked) · the largest overshoot "
                "past a face that jumped · command reversals a second at rest · the RMS error on the drifting "
                "face.\n\n");
    std::string header = "| fps | late: frames (ms) | servo lag (ms) | Calibrate: field of view | Calibrate: delay | "
                         "Calibrate: lag |";
    std::string rule = "|---:|---|---:|---:|---:|---:|";
    for (const Profile& profile : kProfiles) {
        header += std::string(" ") + profile.name + " |";
        rule += "---|";
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    for (const std::string& row : rows)
        std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

// A list of numbers from `low` to `high`, separated by commas.
bool parse_numbers(const std::string& text, double low, double high, std::vector<double>& into)
{
    into.clear();
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        const double value = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(value >= low && value <= high))
            return false;
        into.push_back(value);
    }
    return !into.empty();
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        std::vector<double> one;
        if (a == "--resolution") {
            int w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2)
                return false;
            o.resolution = {w, h};
        } else if (a == "--frames") {
            o.frames = std::atoi(v.c_str());
            if (o.frames < 60)
                return false;
        } else if (a == "--seconds") {
            if (!parse_numbers(v, 4, 3600, one) || one.size() != 1)
                return false;
            o.seconds = one[0];
        } else if (a == "--fps") {
            if (!parse_numbers(v, 5, 120, o.fps))
                return false;
        } else if (a == "--delays") {
            if (!parse_numbers(v, 0, 10, o.delays))
                return false;
        } else if (a == "--lags") {
            if (!parse_numbers(v, 0, 1000, o.lags))
                return false;
        } else if (a == "--servo-speed") {
            if (!parse_numbers(v, 0, 100000, one) || one.size() != 1)
                return false;
            o.servo_speed = one[0];
        } else if (a == "--jitter") {
            if (!parse_numbers(v, 0, 100, one) || one.size() != 1)
                return false;
            o.jitter = one[0];
        } else if (a == "--operator") {
            if (v != "on" && v != "off" && v != "only")
                return false;
            o.operator_table = v;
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

// --- Smooth's operator choices beside Classic ---------------------------------------
//
// On the ideal rig at the options' resolution, 30 frames a second: each
// speed's largest slew over the jumps path, the face's distance at rest from
// its framing point with head room, the walkout with "Go home" and with
// "Hold", and a click on the second of two people; Classic on the same
// paths in the same run.

struct OperatorRun {
    std::vector<rig_loop::Pass> run;
    std::unique_ptr<rig_loop::Loop> loop;
};

std::optional<OperatorRun> operator_run(const Options& o, const cv::Mat& photo, const char* path_name,
                                        const char* profile, const char* framing, const char* speed,
                                        const char* after_loss)
{
    rig_loop::Setup setup;
    setup.camera.resolution = o.resolution;
    setup.path = path_for(path_name);
    setup.profile = profile;
    if (std::string(profile) == "Smooth") {
        setup.framing = framing;
        setup.speed = speed;
        setup.after_loss = after_loss;
    }
    std::string error;
    OperatorRun r;
    r.loop = std::make_unique<rig_loop::Loop>(setup, photo, &error);
    if (!error.empty())
        return std::nullopt;
    return r;
}

// The largest distance (pixels) of the face at rest from the point a
// sixth of the height above the middle (head room) or the middle.
double rest_offset(const std::vector<rig_loop::Pass>& run, double ppd, double height, bool head_room)
{
    double worst = 0;
    for (size_t i = run.size() / 2; i < run.size(); ++i) {
        const rig_loop::Pass& p = run[i];
        if (!p.shot.face)
            continue;
        const double x = (p.shot.face->pan - p.shot.camera.pan) * ppd;
        const double y = (p.shot.face->tilt - p.shot.camera.tilt) * ppd + (head_room ? height / 6 : 0);
        worst = std::max(worst, std::hypot(x, y));
    }
    return worst;
}

// The walkout: the frames from the hold's end until the camera is home
// (-1: never), and the degrees the camera moved from the hold's end until
// the face came back.
struct Walkout {
    int home_frames = -1, floor = 0;
    double moved = 0;
};
Walkout walkout(rig_loop::Loop& loop, rig::Direction home, double fps)
{
    Walkout w;
    std::vector<rig_loop::Pass> run;
    for (int n = 0; n < 10 * fps && (run.empty() || run.back().found); ++n)
        run.push_back(loop.pass());
    const int hold = static_cast<int>(std::round(aim::SmoothSettings{}.hold_time * fps));
    for (int n = 0; n < hold; ++n)
        run.push_back(loop.pass());
    const rig::Direction from = run.back().shot.camera;
    w.floor = rig_test::slew_floor(from, home, rig_loop::kSimRate, 1e-6);
    rig::Direction last = from;
    for (int n = 1; n < 20 * fps; ++n) {
        const rig_loop::Pass p = loop.pass();
        if (p.found)
            break;
        if (w.home_frames < 0 && distance(p.shot.camera, home) < 1e-6)
            w.home_frames = n;
        w.moved += distance(p.shot.camera, last);
        last = p.shot.camera;
    }
    return w;
}

bool operator_choices_table(const Options& o, const cv::Mat& photo)
{
    const double fps = 30;
    std::printf("\nSmooth's operator choices beside Classic: the ideal rig, %dx%d, %g frames a second:\n\n",
                o.resolution.width, o.resolution.height, fps);
    std::printf("| goal | Classic | Smooth | Smooth / Classic |\n|---|---:|---:|---:|\n");
    std::fflush(stdout);
    const int jumps_frames = static_cast<int>(6.5 * path_for("jumps").dwell * fps);
    // Speed: Classic's slew over the same jumps.
    auto classic = operator_run(o, photo, "jumps", "Classic", "", "", "");
    if (!classic)
        return false;
    const double classic_slew = rig_loop::largest_slew(classic->loop->passes(jumps_frames), fps);
    for (const char* speed : {"Slow", "Normal", "Fast"}) {
        auto smooth = operator_run(o, photo, "jumps", "Smooth", "Centre", speed, "Roam");
        if (!smooth)
            return false;
        const double slew = rig_loop::largest_slew(smooth->loop->passes(jumps_frames), fps);
        const double goal = std::min(smooth->loop->app->smooth_settings().speed_cap, rig_loop::kSimRate * fps);
        std::printf("| largest slew over the jumps, %s: %.0f deg/s +-10 %% | %.1f | %.1f | %s |\n", speed, goal,
                    classic_slew, slew, ratio(slew, classic_slew).c_str());
        std::fflush(stdout);
    }
    // Head room: at rest on a still face.
    {
        auto c = operator_run(o, photo, "still", "Classic", "", "", "");
        auto s = operator_run(o, photo, "still", "Smooth", "Head room", "Fast", "Roam");
        if (!c || !s)
            return false;
        const double ppd = s->loop->world->pixels_per_degree(), height = o.resolution.height;
        const double classic_off = rest_offset(c->loop->passes(240), ppd, height, false);
        const double smooth_off = rest_offset(s->loop->passes(240), ppd, height, true);
        std::printf("| at rest, px from the framing point (Classic: the middle; Smooth: head room): <= %.1f | "
                    "%.1f | %.1f | %s |\n",
                    0.02 * height, classic_off, smooth_off, ratio(smooth_off, classic_off).c_str());
        std::fflush(stdout);
    }
    // The walkout: home where the person stood at the start.
    const rig::Direction stood{std::round(path_for("walkout").start.pan), std::round(path_for("walkout").start.tilt)};
    auto walk = [&](const char* profile, const char* after) -> std::optional<Walkout> {
        auto r = operator_run(o, photo, "walkout", profile, "Centre", "Fast", after);
        if (!r)
            return std::nullopt;
        if (std::string(profile) == "Smooth") {
            r->loop->passes(static_cast<int>(fps));
            r->loop->app->set_home();
        }
        const rig::Direction home{r->loop->app->smooth_settings().home_pan, r->loop->app->smooth_settings().home_tilt};
        return walkout(*r->loop, std::string(profile) == "Smooth" ? home : stood, fps);
    };
    const auto c_walk = walk("Classic", ""), home = walk("Smooth", "Go home"), hold = walk("Smooth", "Hold");
    if (!c_walk || !home || !hold)
        return false;
    std::printf("| walkout, Go home: frames home after the hold (floor): <= floor + 2 | %s | %s | |\n",
                frames_text(c_walk->home_frames, c_walk->floor).c_str(),
                frames_text(home->home_frames, home->floor).c_str());
    std::printf("| walkout, Hold: degrees moved after the hold until the face is back: 0 | %.1f | %.1f | %s |\n",
                c_walk->moved, hold->moved, ratio(hold->moved, c_walk->moved).c_str());
    std::fflush(stdout);
    // Two people: a click on the second, standing at the left.
    auto click = [&](const char* profile) -> std::optional<std::pair<int, int>> {
        auto r = operator_run(o, photo, "twopeople", profile, "Centre", "Fast", "Roam");
        if (!r)
            return std::nullopt;
        rig_loop::Pass p;
        for (int n = 0; n < fps / 2; ++n)
            p = r->loop->pass();
        const double ppd = r->loop->world->pixels_per_degree(), radius = kLockRadius / ppd;
        rig_loop::click_picture(*r->loop->app, rig_loop::on_picture(p.shot, p.shot.second->face, ppd, o.resolution));
        const int floor = rig_test::slew_floor(p.shot.camera, p.shot.second->face, rig_loop::kSimRate, radius);
        for (int n = 1; n <= floor + 30; ++n) {
            p = r->loop->pass();
            if (p.locked() && distance(p.shot.camera, p.shot.second->face) < radius)
                return std::pair{n, floor};
        }
        return std::pair{-1, floor};
    };
    const auto c_click = click("Classic"), s_click = click("Smooth");
    if (!c_click || !s_click)
        return false;
    std::printf("| two people, a click on the second: frames to follow it (floor): <= floor + 2 | %s | %s | |\n",
                frames_text(c_click->first, c_click->second).c_str(),
                frames_text(s_click->first, s_click->second).c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: zarvo-track-bench [--resolution WxH] [--seconds S (4 or more) | --frames N (60 or "
                             "more)] [--paths still,drift,circle,jumps,walkout,twopeople] [--fps 30,15] "
                             "[--delays FRAMES,...] [--lags MS,...] [--servo-speed DEG] [--jitter MS] "
                             "[--operator on|off|only]\n");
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
    // The grid at the end: one row a rig.
    std::vector<std::string> grid;
    for (const double fps : options.operator_table == "only" ? std::vector<double>{} : options.fps)
        for (const double delay : options.delays)
            for (const double lag : options.lags) {
                rig::CameraOptions camera;
                camera.resolution = options.resolution;
                camera.wait_for_frame = false;
                camera.fps = fps;
                camera.delay_ms = delay * 1000 / fps;
                camera.servo_lag_ms = lag;
                camera.servo_speed = lag > 0 ? options.servo_speed : 0;
                camera.jitter_ms = options.jitter;
                const int frames = options.frames > 0 ? options.frames : static_cast<int>(options.seconds * fps);
                std::string error;
                const std::optional<Calibration> calibrated = calibrate_on(camera, photo, &error);
                if (!calibrated) {
                    quiet.reset();
                    std::fprintf(stderr, "zarvo-track-bench: %s\n", error.c_str());
                    return 1;
                }
                std::printf("\n%g frames a second, the camera %g frames (%.0f ms) late, the servos lagging %g ms"
                            "%s, %d frames:\n\n",
                            fps, delay, camera.delay_ms, lag, lag > 0 ? " (top speed limited)" : "", frames);
                std::string calibration_note;
                std::printf("| path | profile | frames to lock (floor) | re-locks after jumps (floor) | locked | RMS "
                            "error (deg) | max error (deg) | overshoot (deg) | reversals/s at rest | switches |\n");
                std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
                std::fflush(stdout);
                // Each profile's figures, path by path.
                std::vector<std::vector<std::pair<std::string, Figures>>> by_profile(std::size(kProfiles));
                for (const std::string& name : options.paths) {
                    for (size_t k = 0; k < std::size(kProfiles); ++k) {
                        const Profile& profile = kProfiles[k];
                        const rig_loop::Setup setup = setup_for(profile, camera, name, *calibrated);
                        rig_loop::Loop loop(setup, photo, &error);
                        if (!error.empty()) {
                            quiet.reset();
                            std::fprintf(stderr, "zarvo-track-bench: %s\n", error.c_str());
                            return 1;
                        }
                        if (profile.fields == Fields::Calibrated && calibration_note.empty())
                            calibration_note = calibration_line(*calibrated, camera, *loop.app);
                        const std::vector<rig_loop::Pass> run = loop.passes(frames);
                        const Figures f = measure(run, setup.path, loop.world->pixels_per_degree(), fps);
                        by_profile[k].emplace_back(name, f);
                        std::string relocks;
                        for (const auto& [relock, floor] : f.relocks)
                            relocks += (relocks.empty() ? "" : ", ") + frames_text(relock, floor);
                        std::printf("| %s | %s | %s | %s | %.0f%% | %.2f | %.2f | %s | %s | %s |\n", name.c_str(),
                                    profile.name, frames_text(f.lock, f.lock_floor).c_str(),
                                    relocks.empty() ? "-" : relocks.c_str(), 100 * f.locked_share, f.rms, f.max_error,
                                    f.overshoot ? number(*f.overshoot).c_str() : "-",
                                    f.reversals ? number(*f.reversals, "%.1f").c_str() : "-",
                                    f.switches ? std::to_string(*f.switches).c_str() : "-");
                        std::fflush(stdout);
                    }
                    const Figures &c = by_profile[0].back().second, &s = by_profile[kCompared].back().second;
                    std::printf("| %s | calibrated Smooth / Classic | %s | | %s | %s | %s | %s | %s | |\n",
                                name.c_str(), ratio(s.lock, c.lock).c_str(),
                                ratio(s.locked_share, c.locked_share).c_str(), ratio(s.rms, c.rms).c_str(),
                                ratio(s.max_error, c.max_error).c_str(),
                                s.overshoot ? ratio(*s.overshoot, *c.overshoot).c_str() : "",
                                s.reversals ? ratio(*s.reversals, *c.reversals).c_str() : "");
                    std::fflush(stdout);
                }
                std::printf("\n%s\n", calibration_note.c_str());
                grid.push_back(grid_row(fps, delay, camera.delay_ms, lag, *calibrated, by_profile));
                std::fflush(stdout);
            }
    if (!grid.empty())
        print_grid(grid);
    if (options.operator_table != "off" && !operator_choices_table(options, photo)) {
        quiet.reset();
        std::fprintf(stderr, "zarvo-track-bench: the operator choices' runs could not start\n");
        return 1;
    }
    return 0;
}
