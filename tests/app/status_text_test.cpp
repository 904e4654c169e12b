// SPDX-License-Identifier: GPL-3.0-or-later
// The status line's texts and the reasons of a failed Connect, case by case.
#include <gtest/gtest.h>

#include "app/status_text.h"

namespace {

using namespace status_text;

// The cases set out an order of precedence. A named state wins even over paused and not connected.
// Paused wins over the connection. Not connected or connecting wins over manual. Manual wins over
// the aim phase.
TEST(StatusText, StateFollowsTheFirstThatHolds)
{
    struct Case {
        const char* what;
        Situation situation;
        const char* state;
    };
    // Each case starts from a connected Situation and changes only the fields it names, so one
    // flag decides each outcome. The comma expressions in the lambdas carry out both assignments.
    // The first case alone uses a default Situation, which state_name must read as not connected.
    auto with = [](auto change) {
        Situation s;
        s.connected = true;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"before Connect", Situation{}, "not connected"},
        {"not connected, manual", with([](Situation& s) { s.connected = false, s.manual = true; }), "not connected"},
        {"during the handshake", with([](Situation& s) { s.connected = false, s.connecting = true; }), "connecting"},
        {"paused, not connected", with([](Situation& s) { s.connected = false, s.paused = true; }), "paused"},
        {"paused in manual mode", with([](Situation& s) { s.paused = true, s.manual = true; }), "paused"},
        {"manual", with([](Situation& s) { s.manual = true; }), "manual"},
        {"a face", with([](Situation& s) { s.aim = AimPhase::Tracking; }), "tracking"},
        {"face lost", with([](Situation& s) { s.aim = AimPhase::Holding; }), "holding"},
        {"hold run out", with([](Situation& s) { s.aim = AimPhase::Roaming; }), "roaming"},
        {"named, over everything", with([](Situation& s) { s.named = "calibrating", s.paused = true; }), "calibrating"},
        {"named, not connected", with([](Situation& s) { s.named = "calibrating", s.connected = false; }),
         "calibrating"},
    };
    // The case's description is printed on a failure, so a broken row can be found among the
    // eleven.
    for (const Case& c : cases)
        EXPECT_EQ(state_name(c.situation), c.state) << c.what;
}

// A face means Tracking whatever the counter says, even at zero. Without a face, any frames left
// (50 or just 1) mean Holding, and zero means Roaming.
TEST(StatusText, ClassicPhaseFromTheHoldCounter)
{
    struct Case {
        bool face;
        int frames_left;
        AimPhase phase;
    };
    const Case cases[] = {
        {true, 50, AimPhase::Tracking}, {true, 0, AimPhase::Tracking}, {false, 50, AimPhase::Holding},
        {false, 1, AimPhase::Holding},  {false, 0, AimPhase::Roaming},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classic_phase(c.face, c.frames_left), c.phase) << c.face << " " << c.frames_left;
}

// The rate is rounded to the nearest whole number, so 29.6 shows as 30 and 29.4 as 29. A size of
// 0x0 reads "no picture", while -1x-1 drops the size part. A rate of 0 drops the rate part. A
// reason follows the state after a colon, unless the state already ends in a full stop.
TEST(StatusText, LineNamesTheRateAndThePictureSize)
{
    struct Case {
        const char* state;
        const char* reason;
        double fps;
        int width, height;
        const char* line;
    };
    const Case cases[] = {
        {"tracking", "", 29.6, 960, 540, "tracking \xc2\xb7 30 fps \xc2\xb7 camera 960x540"},
        {"tracking", "", 29.4, 1280, 720, "tracking \xc2\xb7 29 fps \xc2\xb7 camera 1280x720"},
        {"holding", "", 15, 640, 480, "holding \xc2\xb7 15 fps \xc2\xb7 camera 640x480, stretched"},
        {"roaming", "", 30, 1920, 1200, "roaming \xc2\xb7 30 fps \xc2\xb7 camera 1920x1200, stretched"},
        {"not connected", "", 33, 0, 0, "not connected \xc2\xb7 33 fps \xc2\xb7 no picture"},
        {"not connected", "", 0, -1, -1, "not connected"},
        {"paused", "", 0, 640, 480, "paused \xc2\xb7 camera 640x480, stretched"},
        {"not connected", "no port /dev/x", 30, 960, 540,
         "not connected: no port /dev/x \xc2\xb7 30 fps \xc2\xb7 camera 960x540"},
        // An outcome says it whole: no reason after its full stop.
        {"Calibration stopped: the connection to the board was lost.", "connection to /dev/pts/1 lost", 30, 960, 540,
         "Calibration stopped: the connection to the board was lost. \xc2\xb7 30 fps \xc2\xb7 camera 960x540"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_line(c.state, c.reason, c.fps, c.width, c.height), c.line);
    // 960x540, 1280x720 and 3840x2160 are not stretched, while 961x540 is: a single pixel off that
    // proportion counts. 640x480 and 1920x1200 are stretched in the cases above, and 0x0 is not.
    EXPECT_FALSE(stretched(0, 0));
    EXPECT_FALSE(stretched(3840, 2160));
    EXPECT_TRUE(stretched(961, 540));
}

TEST(StatusText, RateCountsPassesOverHalfASecondAtLeast)
{
    // A new meter reports 0 before it has measured anything.
    RateMeter meter;
    EXPECT_EQ(meter.rate(), 0);
    EXPECT_FALSE(meter.pass(10.0));  // the first pass only starts the count
    // Passes every 40 ms: 25 a second, measured once half a second is full.
    int measured = 0;
    // The passes run from 10.04 to 11.04. The first measurement comes at the 13th pass, since 0.52
    // s is the first span of at least 0.5 s: 13 passes over 0.52 s gives 25. The second comes at
    // the 26th pass, with another 13 passes over 0.52 s.
    for (int i = 1; i <= 26; ++i)
        measured += meter.pass(10.0 + 0.04 * i);
    EXPECT_EQ(measured, 2);
    EXPECT_NEAR(meter.rate(), 25, 1e-6);
    // A slow stretch shows at the next measurement.
    EXPECT_TRUE(meter.pass(10.0 + 0.04 * 26 + 1.0));
    // One pass over the following full second gives a rate of 1.
    EXPECT_NEAR(meter.rate(), 1, 1e-6);
    meter.reset();
    EXPECT_EQ(meter.rate(), 0);
    // After reset the first pass only starts the count again, and a second pass 0.1 s later is too
    // soon to measure.
    EXPECT_FALSE(meter.pass(20.0));
    EXPECT_FALSE(meter.pass(20.1));
}

// Every failure is on the same port, and only the OS error text differs. The brief is compared
// whole. The detail is checked only for the parts listed, so its other wording can change.
TEST(StatusText, EachFailureSaysWhyAndWhatToDo)
{
    auto failure = [](ConnectFault fault, const char* error) {
        ConnectFailure f;
        f.fault = fault;
        f.port = "/dev/ttyACM0";
        f.port_error = error;
        return f;
    };
    struct Case {
        const char* what;
        ConnectFailure failure;
        const char* brief;
        std::vector<const char*> detail_holds;
    };
    ConnectFailure absent = failure(ConnectFault::NoSuchPort, "No such file or directory");
    ConnectFailure absent_others = absent;
    // With other ports present, the detail lists them instead of telling the user to plug the
    // board in.
    absent_others.ports_present = {"/dev/ttyS0", "/dev/ttyUSB0"};
    ConnectFailure silent = failure(ConnectFault::NoAnswer, "");
    ConnectFailure chatty = silent;
    // The received text is already escaped (a backslash then "xf0"), and the detail must quote it
    // as it stands. received_cut adds "(and more)", and handshake_seconds replaces the 5 s that
    // the silent case shows.
    chatty.received = "\\xf0junk<Zarvo";
    chatty.received_cut = true;
    chatty.handshake_seconds = 2;
    ConnectFailure high = failure(ConnectFault::BadByte, "");
    // A byte of 128 or more in what was received picks the baud-rate advice.
    high.received = "<\\x9c";
    const Case cases[] = {
        {"permission",
         failure(ConnectFault::PermissionDenied, "Permission denied"),
         "/dev/ttyACM0: permission denied, join dialout",
         {"/dev/ttyACM0 could not be opened: Permission denied.", "sudo usermod -aG dialout $USER",
          "log out and in again"}},
        {"held elsewhere",
         failure(ConnectFault::PortBusy, "Device or resource busy"),
         "/dev/ttyACM0 is held by another program",
         {": Device or resource busy.", "close it and press Connect again"}},
        {"no such port, none present",
         absent,
         "no port /dev/ttyACM0",
         {"No such file or directory", "No serial port is present: plug the board in"}},
        {"no such port, others present",
         absent_others,
         "no port /dev/ttyACM0",
         {"Ports present: /dev/ttyS0, /dev/ttyUSB0."}},
        {"would not open",
         failure(ConnectFault::NotOpened, "Inappropriate ioctl for device"),
         "/dev/ttyACM0 would not open: Inappropriate ioctl for device",
         {"could not be opened or set up: Inappropriate ioctl for device."}},
        {"silent board",
         silent,
         "/dev/ttyACM0 did not answer: flash the firmware",
         {"did not say it was ready within 5 s", "Flash the firmware", "115200 baud", "The board sent nothing."}},
        {"board sending junk",
         chatty,
         "/dev/ttyACM0 did not answer: flash the firmware",
         {"within 2 s", "What the board sent: \"\\xf0junk<Zarvo\" (and more)."}},
        {"byte of 128 or more",
         high,
         "/dev/ttyACM0 sent garbled bytes: check the baud rate",
         {"another baud rate", "What the board sent: \"<\\x9c\"."}},
        {"overlong frame",
         failure(ConnectFault::TooLong, ""),
         "/dev/ttyACM0 sent garbled frames: check the baud rate",
         {"Flash the firmware"}},
        {"port failed",
         failure(ConnectFault::PortFailed, "Input/output error"),
         "/dev/ttyACM0 failed: Input/output error",
         {"during the handshake: Input/output error.", "plug it back in"}},
    };
    // SCOPED_TRACE tags every failed expectation inside the loop with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FailureText text = describe(c.failure);
        EXPECT_EQ(text.brief, c.brief);
        for (const char* part : c.detail_holds)
            EXPECT_NE(text.detail.find(part), std::string::npos) << "\"" << part << "\" not in: " << text.detail;
    }
}

// A name from outside shows as itself where it can, and escaped where it
// would not show as what it is: nothing it holds reorders or breaks the
// label's line, and a long one is cut in the middle without splitting an
// escape.
TEST(StatusText, NamesFromOutsideAreEscapedAndShortened)
{
    struct Case {
        const char* what;
        std::string name;
        const char* shown;
        bool shortened;
    };
    const std::string long_name = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1D1-if00";
    const Case cases[] = {
        {"a plain port", "/dev/ttyACM0", "/dev/ttyACM0", false},
        {"markup stays as text", "<h1>HUGE</h1>", "<h1>HUGE</h1>", false},
        {"a Windows port", "\\\\.\\COM10", "\\\\.\\COM10", false},
        {"letters of other scripts", "/dev/\xd0\xbf\xd0\xbe\xd1\x80\xd1\x82", "/dev/\xd0\xbf\xd0\xbe\xd1\x80\xd1\x82",
         false},
        {"control characters", std::string("a\x1b[31mb\nc\t\x7f", 11), "a\\x1b[31mb\\x0ac\\x09\\x7f", false},
        {"a right-to-left override",
         "/dev/\xe2\x80\xae"
         "evil",
         "/dev/\\u202eevil", false},
        {"a zero-width space and a line separator",
         "a\xe2\x80\x8b"
         "b\xe2\x80\xa8"
         "c",
         "a\\u200bb\\u2028c", false},
        {"a C1 control",
         "a\xc2\x85"
         "b",
         "a\\x85b", false},
        {"bytes that are not UTF-8",
         "a\xff\xc3"
         "b",
         "a\\xff\\xc3b", false},
        {"a tag character",
         "a\xf3\xa0\x80\x81"
         "b",
         "a\\U000e0001b", false},
        {"a long name", long_name, "/dev/serial/by-id/usb-Arduino__w\xe2\x80\xa6_0043_75833353035351F0E1D1-if00", true},
        {"exactly as long as shown whole", std::string(kShownNameChars, 'x'), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag starts as the opposite of the expected value, so the check proves shown_name
        // wrote it and did not just leave it alone.
        bool shortened = !c.shortened;
        const std::string shown = shown_name(c.name, kShownNameChars, &shortened);
        // A null expected text means the name must come back unchanged. The last case uses this
        // with a name exactly kShownNameChars long, which must not be shortened.
        EXPECT_EQ(shown, c.shown ? std::string(c.shown) : c.name);
        EXPECT_EQ(shortened, c.shortened);
    }

    // Escapes are never split, and what is left stays within the room.
    const std::string escapes(200, '\x01');
    bool shortened = false;
    const std::string cut = shown_name(escapes, 20, &shortened);
    EXPECT_TRUE(shortened);
    EXPECT_EQ(cut, "\\x01\\x01\xe2\x80\xa6\\x01\\x01");
    // A whole message keeps its lines and is never cut.
    EXPECT_EQ(shown_text("one\ntwo \xe2\x80\xae" + std::string(300, 'x')), "one\ntwo \\u202e" + std::string(300, 'x'));
}

// The short state ends at whichever comes first, a colon or a full stop. "Calibration refused."
// stops at its full stop, before the later colon. A text with neither comes back whole.
TEST(StatusText, ShortStateIsTheTextUpToItsFirstColonOrSentence)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Calibrated, press Update to apply: pan inverted, tilt not inverted.", "Calibrated, press Update to apply"},
        {"Calibration refused. The servos are swapped: a pan move shifted the picture.", "Calibration refused"},
        {"Calibrate needs the board: press Connect first.", "Calibrate needs the board"},
        {"Calibration cancelled: the settings changed. Press Calibrate again.", "Calibration cancelled"},
        {"calibrating", "calibrating"},
        {"Done.", "Done"},
    };
    for (const auto& [text, state] : cases)
        EXPECT_EQ(short_state(text), state) << text;
}

}  // namespace
