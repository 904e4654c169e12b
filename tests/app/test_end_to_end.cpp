// SPDX-License-Identifier: GPL-3.0-or-later
// The real zarvo-tracker in a real window on a virtual X server, driven by
// xdotool with real pointer and key events, against zarvo-board-sim on a
// pseudo-terminal: the working directory set up as for a user, a settings
// file naming the simulator's port, then Connect, Update with new limits,
// Pause, manual aiming, Resume, pointer moves over the picture and Quit.
// Checks every console line, every command the board received, the settings
// file left behind and the exit status.
//
// Run by ctest through tests/support/with_xvfb.sh, which provides DISPLAY. Widget
// positions come from the form file; every wait is for a state the program
// shows (a console line, a command on the wire), bounded generously, since
// the machine may be slow and busy.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include "board_sim.h"
#include "running_program.h"
#include "settings/settings_file.h"
#include "work_dir.h"
#include "x_display.h"

using namespace zarvo_test;

namespace {

constexpr int kWaitMs = 60000;  // for anything the program should do soon

// A command as the board logged it: <pan,tilt,mode>.
struct Command {
    int pan = 0, tilt = 0, mode = -1;
    bool operator==(const Command& o) const { return pan == o.pan && tilt == o.tilt && mode == o.mode; }
    bool operator!=(const Command& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Command& c)
{
    return out << "<" << c.pan << "," << c.tilt << "," << c.mode << ">";
}

// zarvo-board-sim, answering a little slowly so the tracker's frame loop (no
// camera: nothing else slows it) leaves the machine some time.
class Board {
public:
    Board() : sim_({"--ready-delay", "300", "--reply-delay", "5"}, kWaitMs) {}
    const QString& port() const { return sim_.port; }

    // Every line of the log, and the commands among them in order.
    QStringList log_lines() const { return sim_.log_lines(); }
    std::vector<Command> commands() const
    {
        static const QRegularExpression form(QStringLiteral("^<(-?\\d+),(-?\\d+),(\\d)>$"));
        std::vector<Command> out;
        for (const QString& line : log_lines()) {
            const QRegularExpressionMatch m = form.match(line);
            if (m.hasMatch())
                out.push_back({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()});
        }
        return out;
    }

    // Waits until a command after the first `from` ones satisfies `want`;
    // returns its index, or -1.
    template <class Want>
    long wait_for_command(size_t from, Want want) const
    {
        QDeadlineTimer deadline(kWaitMs);
        do {
            const std::vector<Command> now = commands();
            for (size_t i = from; i < now.size(); ++i)
                if (want(now[i]))
                    return static_cast<long>(i);
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return -1;
    }

    // Waits until no command has arrived for `quiet_ms`; returns the count.
    long wait_until_quiet(int quiet_ms) const
    {
        QDeadlineTimer deadline(kWaitMs);
        size_t count = commands().size();
        QDeadlineTimer quiet(quiet_ms);
        while (!deadline.hasExpired()) {
            QThread::msleep(50);
            const size_t now = commands().size();
            if (now != count) {
                count = now;
                quiet.setRemainingTime(quiet_ms);
            } else if (quiet.hasExpired()) {
                return static_cast<long>(count);
            }
        }
        return -1;
    }

private:
    BoardSim sim_;
};

// The tracker, started as a user starts it, with its console captured.
class Tracker {
public:
    explicit Tracker(const QString& work_dir)
    {
        for (const char* scaling :
             {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"})
            run_.environment().remove(scaling);
        run_.start(ZARVO_TRACKER_BIN, {}, work_dir, "xcb");
    }

    QStringList console() { return lines_of(run_.output()); }
    // Waits until the console holds at least `count` lines.
    bool wait_for_lines(int count)
    {
        return run_.wait_until([count](const QString& output) { return lines_of(output).size() >= count; }, kWaitMs);
    }
    bool wait_for_exit()
    {
        const bool done = run_.process().waitForFinished(kWaitMs);
        console();
        return done;
    }
    QProcess& process() { return run_.process(); }

private:
    static QStringList lines_of(const QString& output)
    {
        QStringList lines = output.split('\n');
        lines.removeLast();  // the part after the last line end
        return lines;
    }

    RunningProgram run_;
};

class EndToEnd : public ::testing::Test {
protected:
    WorkDir work{/*with_cascade=*/true};
    std::map<QString, QRect> form = form_geometry(source_path("app/forms/tracking.ui"));
    QString window;

    // Check boxes toggle from their indicator, at the left end.
    QPoint indicator_of(const QString& widget)
    {
        const QRect r = widget_rect(form, widget);
        return {r.left() + std::min(10, r.width() / 2), r.center().y()};
    }
    void move_to(QPoint p)
    {
        xdotool({"mousemove", "--window", window, "--sync", QString::number(p.x()), QString::number(p.y())}, kWaitMs);
    }
    void click(QPoint p)
    {
        move_to(p);
        xdotool({"click", "1"}, kWaitMs);
    }
    void replace_text(const QString& widget, const QString& text)
    {
        click(widget_centre(form, widget));
        xdotool({"key", "--clearmodifiers", "ctrl+a"}, kWaitMs);
        xdotool({"type", "--delay", "20", text}, kWaitMs);
    }
};

// What manual aiming commands for a pointer position, from the values typed
// into the panel: the picture's rectangle, 70 < x < 910 and 35 < y < 470, maps
// linearly onto the typed limits, left to Min pan and top to Min tilt, or the
// other way round on an inverted axis. Angles go out truncated.
int aimed(double at, double from_edge, double to_edge, double typed_min, double typed_max)
{
    return static_cast<int>(std::trunc((at - from_edge) * (typed_max - typed_min) / (to_edge - from_edge) + typed_min));
}

TEST_F(EndToEnd, RealWindowDrivenByPointerAndKeys)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run this under tests/support/with_xvfb.sh";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is not installed";
    ASSERT_FALSE(form.empty());

    // The working directory as scripts/run.sh sets it up: the form and the
    // detector's data copied in, and a saved panel naming the board's port.
    ASSERT_TRUE(work.ready());
    Board board;
    ASSERT_TRUE(board.port().startsWith("/dev/")) << board.port().toStdString();
    settings::SettingsRecord saved;
    saved.port = board.port().toStdString();
    saved.CameraID = 9;  // no camera there: the picture says "check camera ID"
    ASSERT_NO_FATAL_FAILURE(write_file_at(work.path("init.pkl"), settings::encode_record(saved)));

    Tracker tracker(work.path());
    ASSERT_TRUE(tracker.wait_for_lines(3)) << tracker.console().join('\n').toStdString();
    window = find_window("^Zarvo Tracker$", kWaitMs);
    ASSERT_FALSE(window.isEmpty()) << "no window";

    // Connect: the port came from the settings file.
    click(widget_centre(form, "ConnectButton"));
    ASSERT_EQ(board.wait_for_command(0, [](const Command&) { return true; }), 0) << "nothing sent";
    ASSERT_TRUE(tracker.wait_for_lines(4));

    // Update with new limits, tilt inverted: Min tilt 30, Max tilt 70, Min
    // pan 60, Max pan 120.
    replace_text("MinTiltlineEdit", "30");
    replace_text("MaxTiltlineEdit", "70");
    replace_text("MinPanlineEdit", "60");
    replace_text("MaxPanlineEdit", "120");
    click(indicator_of("InvertTilt_checkbox"));
    click(widget_centre(form, "UpdateButton"));
    ASSERT_TRUE(tracker.wait_for_lines(5));

    // Pause: the frame loop stops, so the board hears nothing more.
    click(widget_centre(form, "PauseButton"));
    const long paused_at = board.wait_until_quiet(1500);
    ASSERT_GE(paused_at, 1) << "commands kept coming after Pause";

    // While paused the window still works: manual aiming goes on, and the
    // pointer sets the targets, which go out with the first pass after Resume.
    click(indicator_of("Manual_checkbox"));
    ASSERT_TRUE(tracker.wait_for_lines(6));
    struct Aim {
        QPoint at;
        Command want;
    };
    auto aim = [](int x, int y) { return Aim{{x, y}, {aimed(x, 70, 910, 60, 120), aimed(y, 35, 470, 70, 30), 3}}; };
    const std::vector<Aim> aims{aim(300, 300), aim(71, 36), aim(909, 469), aim(490, 250), aim(700, 120)};
    move_to(aims[0].at);
    move_to(widget_centre(form, "PauseButton"));  // outside the picture: aims nowhere
    EXPECT_EQ(static_cast<long>(board.commands().size()), paused_at) << "sent while paused";
    xdotool({"click", "1"}, kWaitMs);  // Resume
    ASSERT_EQ(board.wait_for_command(paused_at, [](const Command&) { return true; }), paused_at);
    EXPECT_EQ(board.commands()[paused_at], aims[0].want) << "the first command after Resume";

    // The commands follow the pointer; the picture's border aims nowhere.
    for (size_t i = 1; i < aims.size(); ++i) {
        if (i == aims.size() - 1)
            move_to({70, 300});
        move_to(aims[i].at);
        const Command want = aims[i].want;
        if (board.wait_for_command(paused_at, [&](const Command& c) { return c == want; }) < 0) {
            ADD_FAILURE() << "never sent " << want;
            break;  // the log's check below shows what came instead
        }
    }

    // Manual aiming off: a jump to a random point within the limits.
    const size_t before_untick = board.commands().size();
    click(indicator_of("Manual_checkbox"));
    ASSERT_TRUE(tracker.wait_for_lines(7));
    const long jumped = board.wait_for_command(before_untick, [](const Command& c) { return c.mode != 3; });
    ASSERT_GE(jumped, 0);

    click(widget_centre(form, "QuitButton"));
    ASSERT_TRUE(tracker.wait_for_exit()) << "the tracker did not end";
    EXPECT_EQ(tracker.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tracker.process().exitCode(), 0);

    // Every console line, in order.
    const QString record = "['" + board.port() + "', 22, 80, 1.0, False, 80, 100, 1.0, False, 9, True]";
    const QStringList console{"ard created",    record, "values updated", "Zarvo servos ready!",
                              "values updated", "True", "False",          "Quit"};
    EXPECT_EQ(tracker.console(), console) << "stderr:\n" << tracker.process().readAllStandardError().toStdString();

    // The board's log: nothing but well-formed commands, <90,90,0> first;
    // in manual mode the targets the pointer set, in the order it set them;
    // then the jump, inside the limits.
    // The board notes the port closing when the tracker has gone.
    QStringList lines = board.log_lines();
    if (!lines.isEmpty() && lines.last() == "closed")
        lines.removeLast();
    const std::vector<Command> sent = board.commands();
    EXPECT_EQ(static_cast<size_t>(lines.size()), sent.size())
        << "the log holds more than commands:\n"
        << lines.filter(QRegularExpression("^(?!<-?\\d+,-?\\d+,\\d>$)")).join('\n').toStdString();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (Command{90, 90, 0}));
    std::vector<Command> followed;
    for (size_t i = static_cast<size_t>(paused_at); i < sent.size() && sent[i].mode == 3; ++i)
        if (followed.empty() || followed.back() != sent[i])
            followed.push_back(sent[i]);
    std::vector<Command> want_followed;
    for (const Aim& a : aims)
        want_followed.push_back(a.want);
    EXPECT_EQ(followed, want_followed);
    for (size_t i = 0; i < static_cast<size_t>(paused_at); ++i)
        EXPECT_NE(sent[i].mode, 3) << "manual command " << sent[i] << " before manual aiming was ticked";
    size_t after_manual = static_cast<size_t>(paused_at);
    while (after_manual < sent.size() && sent[after_manual].mode == 3)
        ++after_manual;
    EXPECT_EQ(after_manual, static_cast<size_t>(jumped)) << "the jump is the first command after manual aiming";
    const Command jump = sent[static_cast<size_t>(jumped)];
    EXPECT_EQ(jump.mode, 0) << jump;
    EXPECT_TRUE(60 <= jump.pan && jump.pan <= 120 && 30 <= jump.tilt && jump.tilt <= 70) << jump;

    // The settings file holds the panel as last applied: the port, the new
    // limits (tilt stored swapped, as inverted), the camera number.
    settings::SettingsRecord applied = saved;
    applied.min_tilt = 70;
    applied.max_tilt = 30;
    applied.InvertTilt = true;
    applied.min_pan = 60;
    applied.max_pan = 120;
    EXPECT_EQ(file_bytes_at(work.path("init.pkl")).toStdString(), settings::encode_record(applied));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
