// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-board-sim: plays the tracker's servo board on a pseudo-terminal, so the
// tracker and its tests can talk to "a board" without one. Plain POSIX; the
// only project headers it uses are the frame protocol and its reader, shared
// with the host and the firmware.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/frame_reader.h"
#include "protocol/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zarvo_protocol;

// Printed as is for -h or --help; the option list here is what parse_options accepts, and Session
// carries out the behaviour it describes.
const char kHelp[] = R"(usage: zarvo-board-sim [options]

Plays the tracker's servo board on a pseudo-terminal. The first line on
standard output is the device to use as the port name (type it into the
tracker's port field). Each time the host opens the port the board "resets":
after --ready-delay it sends its start-up frames and the ready frame, then
answers each command <pan,tilt,mode> with one reply <pan,tilt> holding the
angles it has moved to. When the host closes the port the session ends and the
board waits for the next open. The program runs until interrupted (Ctrl-C,
SIGTERM) or until --hangup-after makes it hang up.

Text arguments understand the escapes \r \n \t \\ and \xHH (any byte).

Behaviour:
  --ready-delay MS       delay after the host opens the port before the board
                         talks, like a board that resets on open (default 1500)
  --start PAN,TILT       angles held at reset (default 90,90)
  --rate DEG             degrees each angle moves towards the commanded one per
                         command; 0 jumps straight there (default 3)
  --chatter              send plain log lines (outside frames) at start-up and
                         after every reply, as a talkative firmware would
  --noise TEXT           raw bytes sent before every frame the board sends
  --pre-frame TEXT       a frame sent before the ready frame (repeatable)
  --ready-frame TEXT     text of the ready frame (default the ready phrase)
  --reply-delay MS       wait this long before each reply (default 0)
  --link PATH            also make PATH a symbolic link to the device
  --report-angles        print "angles PAN TILT" on standard output with the
                         angles held from the start, at every reset and at
                         every change, before the reply that carries them
  --log-commands FILE    log what the host sends, one line per frame as
                         <text>; bytes outside frames as "stray: ..." and
                         frames before the ready frame as "early: <text>";
                         FILE "-" is standard error

Misbehaviour, for tests:
  --never-ready          never send the ready frame
  --ready-on-open N      send the ready frame only from the Nth open of the
                         port on (earlier sessions stay silent after their
                         pre-frames)
  --extra-frame TEXT     send one more frame right after the ready frame
                         (repeatable); puts the host's replies one behind
  --silent-after N       answer N commands of a session, then no more
  --hangup-after N       answer N commands, then hang up when the next one
                         arrives: close the pty and exit (after sending that
                         command's --reply, if one is given, and 200 ms for it
                         to arrive). 0: hang up as soon as the host opens the
                         port. (Closing the pty drops whatever the host has not
                         read yet, as pulling a USB cable does.)
  --high-in-handshake    a pre-frame holding a byte of 128 or more comes
                         before the ready frame
  --high-in-reply N      reply N of each session (0: every reply) holds a byte
                         of 128 or more (0xB0) after the pan angle
  --no-comma             replies hold the pan angle only: <pan>
  --three-fields         replies carry a third field: <pan,tilt,mode>
  --reply TEXT           raw bytes sent, exactly as given, in place of the
                         reply to the next command (repeatable, in order; the
                         angles still move)
  --frames-per-command N answer each command with its reply frame N times
                         (default 1), as a firmware that echoes or prints a
                         debug frame per command; each command puts the host
                         N-1 more replies behind
  --flood KIND           once ready, send without a pause for as long as the
                         host takes it: "frames" (valid replies with the held
                         angles), "random" (random bytes) or "lt" (nothing but
                         '<'). Commands are still read, logged and obeyed, but
                         get no reply of their own
  --numbered BYTES       every reply frame (each of --frames-per-command's,
                         and --flood frames') carries its own serial number N
                         instead of the angles, counting from 1 in each
                         session: the text "N," then "N." repeated, cut to
                         BYTES bytes, so that a text made of the head of one
                         frame and the tail of another has a second field
                         that is not N's
  -h, --help             this text
)";

// Settings filled once by parse_options and then only read, by reference, from every Session. A
// value of -1 in silent_after, hangup_after, high_in_reply or numbered means the option is off,
// since parse_long never returns a negative number.
struct Options {
    int ready_delay_ms = 1500;
    int start_pan = 90;
    int start_tilt = 90;
    int rate = 3;
    bool chatter = false;
    std::string noise;
    std::vector<std::string> pre_frames;
    std::string ready_text = kReadyPhrase;
    int reply_delay_ms = 0;
    std::string link_path;
    bool report_angles = false;
    std::string log_path;
    bool never_ready = false;
    // 1 means every open gets the ready frame; opens are counted from 1 in main.
    long ready_on_open = 1;
    std::vector<std::string> extra_frames;
    long silent_after = -1;
    long hangup_after = -1;
    bool high_in_handshake = false;
    long high_in_reply = -1;
    bool no_comma = false;
    bool three_fields = false;
    std::vector<std::string> replies;
    long frames_per_command = 1;
    std::string flood;
    long numbered = -1;
};

// Set only by the SIGINT, SIGTERM and SIGHUP handlers installed in main; the wait and write loops
// check it to give up.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Null unless --log-commands was given, in which case log_line drops every line.
FILE* g_log = nullptr;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "zarvo-board-sim: %s\n", what.c_str());
    std::exit(2);
}

// Turns escapes into bytes. A lone backslash at the very end is kept, and an unknown escape such
// as \q stays as the two characters. \x takes exactly the next two characters as hex, so "\x41B"
// gives 'A' then 'B', and "\x4" stops the program.
std::string unescape(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\' || i + 1 == in.size()) {
            out += c;
            continue;
        }
        char e = in[++i];
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            std::string hex = in.substr(i + 1, 2);
            char* end = nullptr;
            long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end != '\0')
                die("bad \\x escape in " + in);
            out += static_cast<char>(v);
            i += 2;
            break;
        }
        default:
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

// Makes bytes printable for the command log, roughly the reverse of unescape. A tab comes out as
// \x09, not \t, and a byte 200 comes out as \xc8.
std::string escape(const std::string& in)
{
    std::string out;
    for (unsigned char c : in) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Accepts only a non-empty, fully decimal, non-negative value that fits in a long; anything else
// ends the program with status 2.
long parse_long(const std::string& flag, const std::string& v)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < 0)
        die(flag + " wants a whole number >= 0, not '" + v + "'");
    return n;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this flag's value and moves i past it, so the loop never
        // reads that value as a flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--ready-delay")
            o.ready_delay_ms = static_cast<int>(parse_long(a, value()));
        else if (a == "--start") {
            std::string v = value();
            // The split is at the first comma, so "90,45,3" sends "45,3" to parse_long, which
            // rejects it.
            size_t comma = v.find(',');
            if (comma == std::string::npos)
                die("--start wants PAN,TILT");
            o.start_pan = static_cast<int>(parse_long(a, v.substr(0, comma)));
            o.start_tilt = static_cast<int>(parse_long(a, v.substr(comma + 1)));
        } else if (a == "--rate")
            o.rate = static_cast<int>(parse_long(a, value()));
        else if (a == "--chatter")
            o.chatter = true;
        else if (a == "--noise")
            o.noise = unescape(value());
        else if (a == "--pre-frame")
            o.pre_frames.push_back(unescape(value()));
        else if (a == "--ready-frame")
            o.ready_text = unescape(value());
        else if (a == "--reply-delay")
            o.reply_delay_ms = static_cast<int>(parse_long(a, value()));
        else if (a == "--link")
            o.link_path = value();
        else if (a == "--report-angles")
            o.report_angles = true;
        else if (a == "--log-commands")
            o.log_path = value();
        else if (a == "--never-ready")
            o.never_ready = true;
        else if (a == "--ready-on-open")
            o.ready_on_open = parse_long(a, value());
        else if (a == "--extra-frame")
            o.extra_frames.push_back(unescape(value()));
        else if (a == "--silent-after")
            o.silent_after = parse_long(a, value());
        else if (a == "--hangup-after")
            o.hangup_after = parse_long(a, value());
        else if (a == "--high-in-handshake")
            o.high_in_handshake = true;
        else if (a == "--high-in-reply")
            o.high_in_reply = parse_long(a, value());
        else if (a == "--no-comma")
            o.no_comma = true;
        else if (a == "--three-fields")
            o.three_fields = true;
        else if (a == "--reply")
            o.replies.push_back(unescape(value()));
        else if (a == "--frames-per-command")
            o.frames_per_command = parse_long(a, value());
        else if (a == "--numbered")
            o.numbered = parse_long(a, value());
        else if (a == "--flood") {
            o.flood = value();
            if (o.flood != "frames" && o.flood != "random" && o.flood != "lt")
                die("--flood wants frames, random or lt, not '" + o.flood + "'");
        } else
            die("unknown option " + a + " (see --help)");
    }
    return o;
}

// The servo angles as a watcher of the mount sees them (--report-angles):
// printed when they change, and at every reset whether or not they do.
void report_angles(const Options& o, int pan, int tilt, bool reset)
{
    // Persist across calls and sessions, starting at -1 so the first change after start-up is
    // always noticed.
    static int shown_pan = -1, shown_tilt = -1;
    // A reset always prints. That is why main prints the start angles once and each Session
    // constructor prints them again at every open.
    if (!o.report_angles || (!reset && pan == shown_pan && tilt == shown_tilt))
        return;
    shown_pan = pan;
    shown_tilt = tilt;
    std::printf("angles %d %d\n", pan, tilt);
    std::fflush(stdout);
}

// Flushed after each line so a test reading the log sees a frame as soon as it arrives.
void log_line(const std::string& line)
{
    if (!g_log)
        return;
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

// The pseudo-terminal. The master stays non-blocking; with no slave open it
// reports POLLHUP, which is how the board notices the host opening and
// closing the port.
class Pty {
public:
    // Creates the master and fixes the slave's line settings before any host sees it. It dies with
    // status 2 on any failure, so a Pty that exists always has a valid master.
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            die("cannot create a pseudo-terminal");
        const char* name = ptsname(master_);
        if (!name)
            die("no name for the pseudo-terminal");
        slave_name_ = name;
        // Open the slave once to put the line in raw mode (no echo, no line
        // editing, no CR/LF translation). Closing it again leaves the master
        // in the hung-up state until the host opens the device.
        int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0)
            die("cannot open " + slave_name_);
        termios t{};
        if (tcgetattr(slave, &t) != 0)
            die("tcgetattr failed");
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        if (tcsetattr(slave, TCSANOW, &t) != 0)
            die("tcsetattr failed");
        ::close(slave);
        // Non-blocking, so drain and the reads in Session return EAGAIN instead of stalling when
        // the host has sent nothing.
        int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    }
    ~Pty() { close(); }
    void close()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    int fd() const { return master_; }
    const std::string& slave_name() const { return slave_name_; }

    // A zero-timeout poll. A poll error counts as "not open", so wait_for_open just tries again.
    bool host_has_it_open() const
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) < 0)
            return false;
        return !(p.revents & POLLHUP);
    }

    // Waits until the host opens the slave; false when interrupted.
    bool wait_for_open()
    {
        while (!g_stop) {
            if (host_has_it_open())
                return true;
            // Sleeps 5 ms between checks, since a master with no slave open reports POLLHUP at
            // once and cannot be waited on.
            poll(nullptr, 0, 5);
        }
        return false;
    }

    // Discards whatever the last host left unread, so the next session's frame reader does not
    // start with old bytes. It reads until read returns 0 or an error such as EAGAIN.
    void drain()
    {
        char buf[512];
        while (::read(master_, buf, sizeof buf) > 0) {}
    }

    // Writes everything; false once the host has closed the port.
    bool write_all(const std::string& data)
    {
        // Loops over partial writes. When the pty is full (EAGAIN or a zero write) it waits up to
        // a second for room, rechecking hang-up and g_stop each time.
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(master_, data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                if (g_stop)
                    return false;
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                return false;
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, 1000) < 0 && errno != EINTR)
                return false;
            if (p.revents & POLLHUP)
                return false;
            if (g_stop)
                return false;
        }
        return true;
    }

private:
    int master_ = -1;
    std::string slave_name_;
};

// HostClosed sends main back to wait for the next open; HungUp and Stopped end the program.
enum class SessionEnd { HostClosed, HungUp, Stopped };

class Session {
public:
    // A new Session is built for each open. Angles, command count, serial number, flood buffer and
    // random generator therefore restart every time, and the random bytes repeat from session to
    // session.
    Session(const Options& o, Pty& pty, long open_number)
        : o_(o), pty_(pty), pan_(o.start_pan), tilt_(o.start_tilt),
          will_be_ready_(!o.never_ready && open_number >= o.ready_on_open)
    {
        report_angles(o_, pan_, tilt_, true);
    }

    SessionEnd run()
    {
        // --hangup-after 0: end before sending or reading anything.
        if (o_.hangup_after == 0)
            return SessionEnd::HungUp;
        const auto talk_at = Clock::now() + std::chrono::milliseconds(o_.ready_delay_ms);
        bool talked = false;
        while (!g_stop) {
            // Until start-up has run, poll wakes by the talk time at the latest; after that it
            // blocks until the host writes, hangs up or, when flooding, the pty has room.
            int timeout = -1;
            if (!talked) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(talk_at - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            // Only after the ready frame does the flood start, so the handshake frames always go
            // out first.
            const bool flooding = ready_ && !o_.flood.empty();
            pollfd p{pty_.fd(), static_cast<short>(flooding ? POLLIN | POLLOUT : POLLIN), 0};
            int r = poll(&p, 1, timeout);
            if (r < 0 && errno != EINTR)
                return SessionEnd::HostClosed;
            if (p.revents & POLLHUP)
                return SessionEnd::HostClosed;
            if ((p.revents & POLLOUT) && !flood_more())
                return SessionEnd::HostClosed;
            // Input is read before start_up in each pass. Frames the host sends during the ready
            // delay are therefore logged as "early" and never count as commands.
            if (p.revents & POLLIN) {
                char buf[512];
                ssize_t n = ::read(pty_.fd(), buf, sizeof buf);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return SessionEnd::HostClosed;
                for (ssize_t i = 0; i < n; ++i) {
                    SessionEnd end;
                    if (feed(buf[i], end))
                        return end;
                }
            }
            // Runs start_up exactly once per session, even if the delay had already passed when
            // the loop began.
            if (!talked && Clock::now() >= talk_at) {
                talked = true;
                if (!start_up())
                    return SessionEnd::HostClosed;
            }
        }
        return SessionEnd::Stopped;
    }

private:
    // --noise goes in front of every frame this helper sends, including the pre-frames, the ready
    // frame and extra frames.
    bool send_frame(const std::string& text) { return pty_.write_all(o_.noise + kStartMarker + text + kEndMarker); }

    // Writes as much of the flood as the pty takes now; false once the host
    // has closed the port.
    bool flood_more()
    {
        // Builds a new block of at least 4096 bytes only once the previous block has been fully
        // written, so a partly sent frame is always finished first.
        if (flood_sent_ == flood_.size()) {
            flood_.clear();
            flood_sent_ = 0;
            while (flood_.size() < 4096) {
                if (o_.flood == "frames")
                    flood_ += kStartMarker + reply_text() + kEndMarker;
                else if (o_.flood == "random")
                    flood_ += static_cast<char>(random_() & 0xff);
                else
                    flood_ += kStartMarker;
            }
        }
        ssize_t n = ::write(pty_.fd(), flood_.data() + flood_sent_, flood_.size() - flood_sent_);
        if (n > 0)
            flood_sent_ += static_cast<size_t>(n);
        // EAGAIN and EINTR only mean "try later". Any other write error is taken as the host
        // having closed the port.
        return n >= 0 || errno == EAGAIN || errno == EINTR;
    }

    // A reply frame's text: the held angles, or with --numbered the next
    // serial number.
    std::string reply_text()
    {
        if (o_.numbered < 0)
            return std::to_string(pan_) + "," + std::to_string(tilt_);
        // Each call uses a new serial, so --frames-per-command 3 with --numbered gives serials 1,
        // 2, 3 for the first command.
        const std::string n = std::to_string(++serial_);
        std::string text = n + ",";
        do
            text += n + ".";
        while (text.size() < static_cast<size_t>(o_.numbered));
        // Example: --numbered 7 at serial 12 builds "12,12.12." and cuts it to "12,12.1". A BYTES
        // no longer than "12," is not cut, so the text stays "12,12.".
        if (static_cast<size_t>(o_.numbered) > n.size() + 1)
            text.resize(static_cast<size_t>(o_.numbered));
        return text;
    }

    // Sends the handshake in order: chatter, the high-byte frame, pre-frames, ready frame, then
    // extra frames. False once a write finds the host gone.
    bool start_up()
    {
        if (o_.chatter && !pty_.write_all("zarvo board sim\r\nservos attached\r\n"))
            return false;
        if (o_.high_in_handshake && !send_frame("servo check \xb0"))
            return false;
        for (const auto& f : o_.pre_frames)
            if (!send_frame(f))
                return false;
        // A session that is not to be ready stops after its pre-frames and stays silent. ready_
        // stays false, so every frame it gets is logged as early.
        if (!will_be_ready_)
            return true;
        if (!send_frame(o_.ready_text))
            return false;
        // Set before the extra frames, so commands read later are answered even when an extra
        // frame's write fails.
        ready_ = true;
        for (const auto& f : o_.extra_frames)
            if (!send_frame(f))
                return false;
        return true;
    }

    // Takes one byte from the host, read by the host's own framing rules
    // (a '<' inside a frame is dropped) but without a bound, bytes of 128 or
    // more kept, so that the log shows everything the host sent.
    // Returns true when the session ends.
    bool feed(char c, SessionEnd& end)
    {
        switch (frames_.push(c)) {
        case FrameByte::kOutside:
            stray_ += c;
            // Stray bytes are logged a line at a time, or in pieces of 201 bytes when no newline
            // comes.
            if (c == '\n' || stray_.size() > 200) {
                log_line("stray: " + escape(stray_));
                stray_.clear();
            }
            return false;
        // Flushes any stray text first so the log keeps the order in which bytes arrived.
        case FrameByte::kStart:
            if (!stray_.empty())
                log_line("stray: " + escape(stray_));
            stray_.clear();
            frame_.clear();
            return false;
        case FrameByte::kDropped:
            return false;
        case FrameByte::kText:
            frame_ += c;
            return false;
        case FrameByte::kEnd:
            break;
        }
        if (!ready_) {
            log_line("early: <" + escape(frame_) + ">");
            return false;
        }
        log_line("<" + escape(frame_) + ">");
        return command(frame_, end);
    }

    // Accepts only a whole decimal field. It clamps to plus or minus 100000 before narrowing to
    // int, so a huge number cannot wrap around.
    static bool parse_int(const std::string& s, int& out)
    {
        if (s.empty())
            return false;
        char* e = nullptr;
        long v = std::strtol(s.c_str(), &e, 10);
        if (*e != '\0')
            return false;
        out = static_cast<int>(std::max(-100000L, std::min(100000L, v)));
        return true;
    }

    // Clamps the target to 0..180, then moves at most rate degrees. Example: rate 3, held 90,
    // target 200 gives 93; with rate 0 it gives 180.
    int step(int held, int target) const
    {
        target = std::max(0, std::min(180, target));
        if (o_.rate == 0)
            return target;
        return held + std::max(-o_.rate, std::min(o_.rate, target - held));
    }

    // Handles one complete frame after ready. Every frame counts towards commands_, even one whose
    // angles cannot be parsed; that frame still gets a reply with the unchanged angles.
    bool command(const std::string& text, SessionEnd& end)
    {
        ++commands_;
        std::vector<std::string> fields;
        size_t from = 0;
        // Splits at every comma. "90,45,1" gives three fields, and an empty frame gives one empty
        // field.
        for (;;) {
            size_t comma = text.find(',', from);
            fields.push_back(text.substr(from, comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        int pan = 0, tilt = 0;
        // mode appears only in --three-fields replies and in chatter lines; it defaults to "0"
        // when the command has two fields.
        std::string mode = fields.size() > 2 ? fields[2] : "0";
        if (fields.size() >= 2 && parse_int(fields[0], pan) && parse_int(fields[1], tilt)) {
            pan_ = step(pan_, pan);
            tilt_ = step(tilt_, tilt);
            report_angles(o_, pan_, tilt_, false);
        }
        // The angles have already moved, so --report-angles shows the hang-up command's angles
        // even though no normal reply follows.
        if (o_.hangup_after > 0 && commands_ > o_.hangup_after) {
            // --reply entries are matched to commands by their number in the session, so the first
            // --reply goes with command 1 of each session.
            if (static_cast<size_t>(commands_) <= o_.replies.size()) {
                pty_.write_all(o_.replies[commands_ - 1]);
                poll(nullptr, 0, 200);
            }
            end = SessionEnd::HungUp;
            return true;
        }
        // Silent commands are still logged and still move the angles; only the reply is withheld.
        if (o_.silent_after >= 0 && commands_ > o_.silent_after)
            return false;
        if (!o_.flood.empty())
            return false;
        // Sleeps inside the session loop, so nothing else is read or sent during the delay.
        if (o_.reply_delay_ms > 0)
            poll(nullptr, 0, o_.reply_delay_ms);

        std::string out;
        // A --reply replaces the whole answer, including --noise, the high byte and the repeats;
        // chatter may still follow it.
        if (static_cast<size_t>(commands_) <= o_.replies.size()) {
            out = o_.replies[commands_ - 1];
        } else {
            std::string body = std::to_string(pan_);
            // commands_ counts from 1, so --high-in-reply 2 marks the second reply of every
            // session.
            if (o_.high_in_reply == 0 || o_.high_in_reply == commands_)
                body += '\xb0';
            if (!o_.no_comma)
                body += "," + std::to_string(tilt_);
            if (o_.three_fields)
                body += "," + mode;
            // With --numbered each copy gets its own serial text and body is not used; with 0
            // copies only chatter, if any, is sent.
            for (long i = 0; i < o_.frames_per_command; ++i)
                out += o_.noise + kStartMarker + (o_.numbered < 0 ? body : reply_text()) + kEndMarker;
        }
        if (o_.chatter)
            out += "\r\npan " + std::to_string(pan_) + " tilt " + std::to_string(tilt_) + " mode " + mode + "\r\n";
        if (!pty_.write_all(out)) {
            end = SessionEnd::HostClosed;
            return true;
        }
        return false;
    }

    const Options& o_;
    Pty& pty_;
    int pan_;
    int tilt_;
    bool will_be_ready_;
    bool ready_ = false;
    // Set so that a start marker inside a frame is dropped, as the host's reader does, giving the
    // kDropped case in feed.
    FrameScanner frames_{InnerStart::kDropped};
    std::string frame_;
    std::string stray_;
    // Counts frames received after ready in this session; it drives --silent-after,
    // --hangup-after, --high-in-reply and --reply.
    long commands_ = 0;
    std::string flood_;
    size_t flood_sent_ = 0;
    long serial_ = 0;
    std::minstd_rand random_{20240611};
};

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse_options(argc, argv);

    // The handlers only set g_stop. SIGPIPE is ignored so a write to a closed pty or a closed
    // standard output returns an error instead of killing the program.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (o.log_path == "-")
        g_log = stderr;
    else if (!o.log_path.empty()) {
        // Append mode, so several runs can share one log file.
        g_log = std::fopen(o.log_path.c_str(), "a");
        if (!g_log)
            die("cannot open " + o.log_path);
    }

    Pty pty;
    if (!o.link_path.empty()) {
        // An existing symbolic link is replaced. Any other file at PATH makes symlink fail, and
        // the program stops.
        struct stat st {};
        if (lstat(o.link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(o.link_path.c_str());
        if (symlink(pty.slave_name().c_str(), o.link_path.c_str()) != 0)
            die("cannot create link " + o.link_path);
    }
    // The device name must be the first line of standard output, and the flush makes it visible at
    // once to a test reading through a pipe.
    std::printf("%s\n", pty.slave_name().c_str());
    std::fflush(stdout);
    report_angles(o, o.start_pan, o.start_tilt, true);

    // Counts opens across the whole run, and each Session compares this count with
    // --ready-on-open.
    long opens = 0;
    while (pty.wait_for_open()) {
        ++opens;
        Session session(o, pty, opens);
        SessionEnd end = session.run();
        if (end == SessionEnd::HungUp) {
            log_line("hangup");
            break;
        }
        if (end == SessionEnd::Stopped)
            break;
        // Drained before the next wait, so the next host does not receive leftovers from the
        // previous one.
        pty.drain();
        log_line("closed");
    }
    pty.close();
    // The link is removed on every normal exit, including a hang-up and Ctrl-C.
    if (!o.link_path.empty())
        ::unlink(o.link_path.c_str());
    return 0;
}
