// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-tracker-demo: the tracker's own window and controller on a rig in
// software. The camera looks into a room from a simulated pan-and-tilt
// mount, and the servos of that mount are those of a board stand-in that
// the demo starts on a pseudo-terminal. Press Connect and the tracker
// turns the camera onto the person in the room.
//
// The demo keeps its own working directory (never the tracker's): the form
// and the face detector's data are copied there at every start, and its
// settings file gets the stand-in's port, so Connect is all it takes. Files
// there are replaced as names, never written through; what is not a regular
// file there is left alone, as the tracker's launcher leaves it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include "app/App.h"
#include "tools/rig/board_stand_in.h"
#include "fileio/file_store.h"
#include "vision/neural_face.h"
#include "vision/opr.h"
#include "tools/rig/rig.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = R"(usage: zarvo-tracker-demo [options]

The tracker on a simulated rig: a camera on a pan-and-tilt mount looking into
a room with a person in it, and a stand-in for the servo board, started on a
pseudo-terminal. The window is the tracker's own; its port field already
holds the stand-in's device, so press Connect and watch it turn to the face.
The options shape the simulated world; the tracker's settings are in its
window, kept in the demo's own working directory:
  $XDG_DATA_HOME/zarvo-tracker/demo (~/.local/share/zarvo-tracker/demo);
  with neither XDG_DATA_HOME nor HOME set, the demo does not start

  --board sim|emu       the board stand-in: the board simulator (default), or
                        the real firmware on an emulated board, with its
                        slewing, watchdog and reset on open
  --path NAME           how the person moves: still, drift (default), circle,
                        jumps (suddenly elsewhere every few seconds), walkout
                        (leaves through the door, comes back later),
                        twopeople (stands while a second person walks past,
                        in front and behind)
  --reverse-pan         the pan servo is mounted the other way round (tick
                        Invert for pan to make up for it)
  --reverse-tilt        the same for the tilt servo
  --swap-servos         the pan and tilt servos plugged into each other's
                        sockets: pan turns the camera up and down (Calibrate
                        says so)
  --blank-wall          the camera faces a blank wall: nothing to track and
                        nothing for Calibrate to measure
  --roll DEG            the person's head tilted to one side by DEG degrees,
                        -90 to 90 (default 0): at 30 the cascade finds no
                        face and the neural finder (Smooth) does
  --fov DEG             the camera's horizontal field of view, 20 to 120
                        degrees (default 60)
  --resolution WxH      the camera's picture: 640x480, 960x540 (default, the
                        window's own shape) or 1280x720
  --noise SIGMA         sensor noise, in grey levels (default 2; 0 for none)
  --fps N               the camera's frame rate (default 30)
  --keep-settings       keep the last run's settings even when the rig's
                        reversed axes, swapped servos or field of view differ
                        from that run's (otherwise such a rig starts from the
                        first-run settings)

The camera and the servos are those of a typical USB camera on hobby
servos: each picture is 70 ms late, and the servos follow their pulses
60 ms behind, at most 600 degrees a second. The tracker's "Camera delay"
and "Servo lag" fields start at the same values.
  --ideal               an ideal camera and servos instead: every picture
                        shows exactly where the board holds the servos (0
                        delay, lag and speed limit unless given after it)
  --delay MS            the camera's delay, 0 to 1000 ms (default 70)
  --servo-lag MS        the servos' lag, as a time constant, 0 to 1000 ms
                        (default 60)
  --servo-speed DEG     the servos' top speed, in degrees a second, 0 for
                        none (default 600)
  --jitter MS           each frame comes up to this much early or late, 0 to
                        100 ms (default 0)
  --screenshot FILE     press Connect by itself, wait until the tracker has
                        held its lock for a while, write a picture of the
                        window to FILE (PNG) and exit
  -h, --help            this text
)";

// The demo's camera: the rig's, at the window's own 960 by 540, so that
// nothing is stretched.
rig::CameraOptions demo_camera()
{
    rig::CameraOptions camera;
    camera.resolution = cv::Size(960, 540);
    return camera;
}

[[noreturn]] void fail(const std::string& message)
{
    std::cout.flush();
    std::cerr << "zarvo-tracker-demo: " << message << std::endl;
    std::exit(2);
}

struct Options {
    rig::BoardKind board = rig::BoardKind::Simulator;
    rig::PathOptions path;
    rig::CameraOptions camera = rig::typical_chain(demo_camera());
    bool keep_settings = false;
    std::string screenshot;
    std::vector<char*> toolkit_arguments;  // what is left for the toolkit
};

double number_option(const std::string& name, const char* text, double low, double high)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(value >= low && value <= high)) {
        std::ostringstream message;
        message << name << " wants a number from " << low << " to " << high << ", not '" << text << "'";
        fail(message.str());
    }
    return value;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    o.toolkit_arguments.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail(a + " needs a value (see --help)");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--board") {
            const std::string board = value();
            if (board == "sim")
                o.board = rig::BoardKind::Simulator;
            else if (board == "emu")
                o.board = rig::BoardKind::Emulator;
            else
                fail("--board is sim or emu, not '" + board + "'");
        } else if (a == "--path") {
            const std::string name = value();
            const auto kind = rig::path_kind_from_name(name);
            if (!kind) {
                std::string names;
                for (const std::string& n : rig::path_kind_names())
                    names += (names.empty() ? "" : ", ") + n;
                fail("--path is one of " + names + ", not '" + name + "'");
            }
            o.path.kind = *kind;
        } else if (a == "--reverse-pan") {
            o.camera.reversed_pan = true;
        } else if (a == "--reverse-tilt") {
            o.camera.reversed_tilt = true;
        } else if (a == "--swap-servos") {
            o.camera.swapped_servos = true;
        } else if (a == "--blank-wall") {
            o.camera.blank_wall = true;
        } else if (a == "--roll") {
            o.path.face_roll = number_option(a, value(), -90, 90);
        } else if (a == "--fov") {
            o.camera.field_of_view = number_option(a, value(), 20, 120);
        } else if (a == "--resolution") {
            const std::string text = value();
            bool known = false;
            for (const cv::Size& size : rig::supported_resolutions())
                if (text == std::to_string(size.width) + "x" + std::to_string(size.height)) {
                    o.camera.resolution = size;
                    known = true;
                }
            if (!known)
                fail("--resolution is 640x480, 960x540 or 1280x720, not '" + text + "'");
        } else if (a == "--noise") {
            o.camera.noise = number_option(a, value(), 0, 50);
        } else if (a == "--fps") {
            o.camera.fps = number_option(a, value(), 1, 120);
        } else if (a == "--ideal") {
            o.camera.delay_ms = o.camera.servo_lag_ms = o.camera.servo_speed = 0;
        } else if (a == "--delay") {
            o.camera.delay_ms = number_option(a, value(), 0, 1000);
        } else if (a == "--servo-lag") {
            o.camera.servo_lag_ms = number_option(a, value(), 0, 1000);
        } else if (a == "--servo-speed") {
            o.camera.servo_speed = number_option(a, value(), 0, 100000);
        } else if (a == "--jitter") {
            o.camera.jitter_ms = number_option(a, value(), 0, 100);
        } else if (a == "--keep-settings") {
            o.keep_settings = true;
        } else if (a == "--screenshot") {
            // Named from where the demo was started, not from its working directory.
            o.screenshot = fs::absolute(value()).string();
        } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
            fail("unknown option " + a + " (see --help)");
        } else {
            o.toolkit_arguments.push_back(argv[i]);  // the toolkit's own, such as -platform
        }
    }
    o.toolkit_arguments.push_back(nullptr);
    return o;
}

// --- Where things are -------------------------------------------------------

fs::path executable_dir()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

// The first of the candidates that exists.
std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates)
{
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

// Where an installed copy keeps its data (PREFIX/share/zarvo-tracker beside
// PREFIX/bin).
fs::path installed_data_dir() { return executable_dir() / ZARVO_DEMO_SHARE_FROM_BIN; }

// A data file: beside an installed copy, else in the source tree this binary
// was built from.
fs::path data_file(const char* name, const char* source_relative)
{
    const fs::path installed = installed_data_dir() / name;
    const fs::path source = fs::path(ZARVO_DEMO_SOURCE_DIR) / source_relative;
    const auto found = first_existing({installed, source});
    if (!found)
        fail(std::string("cannot find ") + name + " (looked for " + installed.lexically_normal().string() + " and " +
             source.string() + ")");
    return found->lexically_normal();
}

// A helper program: beside this one, else where this build made it.
std::optional<fs::path> program(const char* name, const char* built)
{
    return first_existing({executable_dir() / name, fs::path(built)});
}

void note(const std::string& message)
{
    std::cout.flush();
    std::cerr << "zarvo-tracker-demo: " << message << std::endl;
}

std::string reason(int error_number) { return std::strerror(error_number); }

// The demo's working directory, under the user's own data directory. Without
// one (neither XDG_DATA_HOME nor HOME an absolute path) there is no place
// that is surely the user's: a shared one such as /tmp could be prepared by
// another user beforehand, so the demo refuses instead.
fs::path working_directory()
{
    fs::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') {
        base = data;
    } else {
        if (data && *data)
            note(std::string("ignoring XDG_DATA_HOME=") + data + ", which is not an absolute path");
        const char* home = std::getenv("HOME");
        if (!home || *home != '/')
            fail("neither XDG_DATA_HOME nor HOME is set to an absolute path, so there is no place for the demo's "
                 "working directory (set HOME or XDG_DATA_HOME)");
        base = fs::path(home) / ".local" / "share";
    }
    return (base / "zarvo-tracker" / "demo").lexically_normal();
}

// Makes the working directory and whatever of its parents is missing, new
// ones private to the user. A directory of the path may be a symbolic link
// to one; anything else in the way is named, with what is wrong with it.
void make_working_directory(const fs::path& work)
{
    fs::path path;
    for (const fs::path& part : work) {
        path /= part;
        const bool last = path == work;
        const std::string what = last ? "the working directory " + path.string() : path.string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                fail("cannot make the working directory " + work.string() + ": " + path.string() + ": " +
                     reason(errno));
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                fail("cannot make the working directory " + work.string() + ": " + path.string() + ": " +
                     reason(errno));
            if (::lstat(path.c_str(), &st) != 0)
                fail("cannot make the working directory " + work.string() + ": " + path.string() + ": " +
                     reason(errno));
        }
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
            fail(what + " is a symbolic link to nothing; remove it or point it at a directory");
        if (!S_ISDIR(st.st_mode))
            fail(path.string() + " is in the way of the working directory " + work.string() +
                 ": it is not a directory");
    }
}

// The largest data file copied in (the face detector's is about 1 MB).
constexpr std::size_t kMaxDataFileBytes = 64u << 20;

// Puts a fresh copy of `from` at `to`. Only a regular file of that name, or
// none, is replaced, and as a name: the copy is written beside it and takes
// its place, so nothing is ever written through a link to another file. A
// symbolic link or anything but a regular file is the user's doing and left
// as it is, as the tracker's launcher does; an old copy that cannot be
// replaced still serves.
void refresh_copy(const fs::path& from, const fs::path& to)
{
    struct stat st;
    const bool exists = ::lstat(to.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (::stat(to.c_str(), &st) != 0)
            note(to.string() + " is a symbolic link to nothing; leaving it as it is");
        else
            note(to.string() + " is a symbolic link; leaving it as it is, and using the file it leads to");
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        note(to.string() + " is not a regular file; leaving it as it is");
        return;
    }
    const fileio::FileRead source = fileio::read_regular_file(from.string(), kMaxDataFileBytes);
    if (!source.ok)
        fail("cannot read " + from.string() + ": " + source.error);
    if (source.bytes.size() >= kMaxDataFileBytes)
        fail("cannot copy " + from.string() + ": it is larger than any data file of the tracker");
    std::string error;
    if (fileio::replace_file(to.string(), source.bytes, &error))
        return;
    if (!exists)
        fail("cannot copy " + from.string() + " to " + to.string() + ": " + error);
    note(to.string() + " could not be refreshed from " + from.string() + " (" + error +
         "); starting with the one that is there");
}

// --- The demo's settings file -----------------------------------------------

// The settings of a first run: the tracker's defaults with limits wide enough
// for the camera to reach the person wherever the paths take it.
settings::SettingsRecord first_run_settings(const std::string& port)
{
    settings::SettingsRecord record;
    record.port = port;
    record.min_tilt = 45;
    record.max_tilt = 135;
    record.min_pan = 30;
    record.max_pan = 150;
    return record;
}

// Where a settings file that could not be decoded is kept, as the tracker
// keeps one.
const char kUnreadableSuffix[] = ".unreadable";
// A settings file is small; the tracker reads no more of one, nor keeps a larger one.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// What the settings file held at start.
struct SettingsAtStart {
    std::optional<std::vector<settings::Item>> items;  // none: the first-run settings go in
    bool undecodable = false;                          // there, but not settings: kept aside first
};

// Reads the settings file, before anything is started. A file that is there
// but cannot be read (not a regular file, or not open to the user) stops the
// demo with the reason: it is left as it is, and the port could not go in.
SettingsAtStart read_settings(const fs::path& file)
{
    SettingsAtStart found;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT)
        return found;
    // Read and replaced the way the tracker does: regular files only, the
    // old file whole until the new one is complete.
    const fileio::FileRead existing = fileio::read_regular_file(file.string(), kMaxSettingsFileBytes);
    if (!existing.ok)
        fail("cannot read the settings file " + file.string() + ": " + existing.error +
             " (move it away, and the demo starts with new settings)");
    auto items = settings::decode_list(existing.bytes);
    if (items && !items->empty())
        found.items = std::move(items);
    else
        found.undecodable = true;
    return found;
}

// Puts the stand-in's port into the settings file. A file that reads keeps
// everything else as the user left it; otherwise the first-run settings go
// in, after an undecodable file is kept aside.
void write_port_into_settings(const fs::path& file, SettingsAtStart found, const std::string& port)
{
    std::string bytes;
    if (found.items) {
        settings::Item& first = found.items->front();
        first.kind = settings::Item::Kind::Text;
        first.text = port;
        try {
            bytes = settings::encode_list(*found.items);
        } catch (const std::invalid_argument&) {
            found.undecodable = true;
        }
    }
    std::string error;
    if (found.undecodable) {
        const std::string copy = file.string() + kUnreadableSuffix;
        std::string kept_as;
        if (!fileio::keep_copy(file.string(), copy, kMaxSettingsFileBytes, &kept_as, &error))
            fail("the settings file " + file.string() + " does not hold settings, and could not be kept as " + copy +
                 ": " + error + " (move it away, and the demo starts with new settings)");
        std::cout << "zarvo-tracker-demo: " << file.string() << " does not hold settings; kept as " << kept_as
                  << std::endl;
    }
    if (bytes.empty()) {
        std::cout << "zarvo-tracker-demo: first run, wide limits in the settings" << std::endl;
        bytes = settings::encode_record(first_run_settings(port));
    }
    if (!fileio::replace_file(file.string(), bytes, &error))
        fail("cannot write the settings file " + file.string() + ": " + error);
}

// --- The rig the settings were made for ---------------------------------------

// The file that names the rig the settings in the working directory were
// made for.
const char kRigFile[] = "rig";

// The options that change what settings the rig needs (the directions,
// which servo turns which way, the field of view that Calibrate measures),
// as one line; the others (the path, the picture's size, noise, the board)
// leave the settings as good as they were.
std::string rig_line(const rig::CameraOptions& camera)
{
    std::ostringstream line;
    line << "field of view " << camera.field_of_view << " degrees";
    if (camera.reversed_pan)
        line << ", reversed pan";
    if (camera.reversed_tilt)
        line << ", reversed tilt";
    if (camera.swapped_servos)
        line << ", swapped servos";
    return line.str();
}

// The rig the settings were made for: the one the file names, or the
// default rig where there is none (settings from before the file was kept).
std::string settings_rig(const fs::path& file)
{
    const fileio::FileRead read = fileio::read_regular_file(file.string(), 4096);
    if (!read.ok)
        return rig_line(demo_camera());
    return read.bytes.substr(0, read.bytes.find('\n'));
}

// --- The screenshot ---------------------------------------------------------

// Presses Connect once the window is up, waits for the tracker to hold its
// lock for a second and a half (or gives up after 40 s), then writes the
// window to `file` and ends the program: 0 when it locked, 1 otherwise.
void arrange_screenshot(App* app, const std::string& file)
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto connected_at = std::make_shared<qint64>(-1);
    auto locked_since = std::make_shared<qint64>(-1);
    auto first_lock = std::make_shared<qint64>(-1);
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, app, [=] {
        const qint64 now = clock->elapsed();
        if (!app->is_connected) {
            if (*connected_at < 0 && now > 300) {
                *connected_at = now;
                app->ConnectButton->click();  // blocks for the handshake
                if (!app->is_connected)
                    fail("the board stand-in did not answer");
            }
            return;
        }
        const bool locked = app->LedMode() == 1;
        if (locked && *first_lock < 0)
            *first_lock = now;
        *locked_since = locked ? (*locked_since < 0 ? now : *locked_since) : -1;
        const bool held = *locked_since >= 0 && now - *locked_since >= 1500;
        if (!held && now < 40000)
            return;
        timer->stop();
        const QPixmap picture = app->grab();
        if (!picture.save(QString::fromStdString(file), "PNG", 0))  // 0: the smallest file
            fail("cannot write the screenshot " + file);
        if (*first_lock >= 0)
            std::cout << "zarvo-tracker-demo: locked " << (*first_lock - *connected_at) / 1000.0
                      << " s after Connect was pressed" << std::endl;
        else
            std::cout << "zarvo-tracker-demo: no lock within 40 s" << std::endl;
        std::cout << "zarvo-tracker-demo: screenshot written to " << file << std::endl;
        std::fflush(nullptr);
        std::_Exit(held ? 0 : 1);
    });
    timer->start(100);
}

}  // namespace

int main(int argc, char* argv[])
{
    Options options = parse_options(argc, argv);

    // The working directory, with fresh copies of the form and the face
    // detector's data; the photograph of the person is read where it lies.
    const fs::path form = data_file(App::kFormFile, "app/forms/tracking.ui");
    const fs::path cascade = data_file(opr::kCascadeFile, "data/haarcascade_frontalface_default.xml");
    const fs::path photo_file = data_file("astronaut_face.jpg", "tests/data/astronaut_face.jpg");
    const fs::path work = working_directory();
    make_working_directory(work);
    refresh_copy(form, work / App::kFormFile);
    refresh_copy(cascade, work / opr::kCascadeFile);
    // The neural face finder's model where the setup fetched it or an
    // installed copy keeps it; without it the demo offers the cascade alone.
    if (const auto model = first_existing(
            {installed_data_dir() / opr::kFaceModelFile, fs::path(ZARVO_DEMO_MODEL_DIR) / opr::kFaceModelFile}))
        refresh_copy(*model, work / opr::kFaceModelFile);
    SettingsAtStart settings_at_start = read_settings(work / App::kSettingsFile);
    // Settings made for another rig would not behave here as described: a
    // rig of its own starts from the first-run settings, unless told to
    // keep them.
    const std::string rig_now = rig_line(options.camera), rig_before = settings_rig(work / kRigFile);
    if (rig_now != rig_before && settings_at_start.items) {
        if (options.keep_settings) {
            std::cout << "zarvo-tracker-demo: the settings were made for another rig (" << rig_before
                      << "); kept for this one (" << rig_now << "), as asked" << std::endl;
        } else {
            std::cout << "zarvo-tracker-demo: the settings were made for another rig (" << rig_before << "); this one ("
                      << rig_now << ") starts from the first-run settings (--keep-settings keeps them)" << std::endl;
            settings_at_start.items.reset();
            std::error_code ignored;
            if (fs::is_regular_file(work / App::kProfileFile, ignored))
                fs::remove(work / App::kProfileFile, ignored);
        }
    }
    std::error_code error;
    fs::current_path(work, error);
    if (error)
        fail("cannot work in " + work.string() + ": " + error.message());
    std::cout << "zarvo-tracker-demo: working directory " << work.string() << std::endl;
    const cv::Mat photo = cv::imread(photo_file.string(), cv::IMREAD_COLOR);
    if (photo.empty())
        fail("cannot read the photograph " + photo_file.string());

    // The board stand-in on its pseudo-terminal.
    std::unique_ptr<rig::BoardStandIn> board;
    try {
        if (options.board == rig::BoardKind::Simulator) {
            const auto sim = program("zarvo-board-sim", ZARVO_DEMO_BOARD_SIM);
            if (!sim)
                fail("cannot find zarvo-board-sim");
            board = std::make_unique<rig::BoardStandIn>(rig::BoardKind::Simulator, sim->string());
        } else {
            const auto emu = program("zarvo-board-emu", ZARVO_DEMO_BOARD_EMU);
            if (!emu)
                fail("cannot find zarvo-board-emu (installed, it comes in the package zarvo-tracker-emulator; "
                     "built, it needs simavr)");
            // The emulator runs the firmware installed beside it, or else the
            // one its build made.
            board = std::make_unique<rig::BoardStandIn>(rig::BoardKind::Emulator, emu->string());
        }
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    std::cout << "zarvo-tracker-demo: the board stand-in is on " << board->port() << "; press Connect" << std::endl;
    write_port_into_settings(work / App::kSettingsFile, settings_at_start, board->port());
    // From now on the settings are this rig's (kept, or made anew).
    if (rig_now != rig_before) {
        std::string error;
        if (!fileio::replace_file((work / kRigFile).string(), rig_now + "\n", &error))
            note("cannot note the rig in " + (work / kRigFile).string() + ": " + error);
    }
    std::cout << "zarvo-tracker-demo: the rig: camera " << options.camera.resolution.width << "x"
              << options.camera.resolution.height << ", " << rig_now << std::endl;

    auto world = std::make_shared<rig::Rig>(options.camera, options.path, photo,
                                            [b = board.get()] { return b->servo_angles(); });

    opr::load_face_cascade();
    int toolkit_argc = static_cast<int>(options.toolkit_arguments.size()) - 1;
    QApplication application(toolkit_argc, options.toolkit_arguments.data());
    // The installed menu entry's name (packaging/), by which Wayland matches the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZARVO_DESKTOP_ID));
    App::Environment environment;
    environment.open_camera = [world](int index) { return world->open_camera(index); };
    // Started here rather than by the constructor, so the screenshot can be
    // arranged first; the frame loop is the same.
    environment.enter_frame_loop = false;
    std::unique_ptr<App> window;
    try {
        window = std::make_unique<App>(environment);
    } catch (const StartupError& e) {
        fail(e.what());
    }
    window->setWindowTitle(QStringLiteral("Zarvo Tracker demo (a simulated camera and board)"));
    if (!options.screenshot.empty())
        arrange_screenshot(window.get(), options.screenshot);
    window->record();
    application.exec();
    return 0;
}
