// SPDX-License-Identifier: GPL-3.0-or-later
// The board stand-in as a child process, and the servo angles it reports.
#include "tools/rig/board_stand_in.h"

#include <sstream>
#include <stdexcept>

#include "firmware/board_config.h"
#include "tools/common/port_lock.h"

namespace rig {

namespace {
double angle_of_pulse(double microseconds, double at_0, double at_180)
{
    return (microseconds - at_0) * 180.0 / (at_180 - at_0);
}

// What the stand-in is started with: the simulator also reports its angles.
std::vector<std::string> words_for(BoardKind kind, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    if (kind == BoardKind::Simulator)
        words.emplace_back("--report-angles");
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

double pan_angle_of_pulse(double microseconds)
{
    return angle_of_pulse(microseconds, zarvo_board::kPanMinPulseUs, zarvo_board::kPanMaxPulseUs);
}

double tilt_angle_of_pulse(double microseconds)
{
    return angle_of_pulse(microseconds, zarvo_board::kTiltMinPulseUs, zarvo_board::kTiltMaxPulseUs);
}

BoardStandIn::BoardStandIn(BoardKind kind, const std::string& program, const std::vector<std::string>& arguments)
    : kind_(kind), process_(program, words_for(kind, arguments), [this](const std::string& text) { line(text); })
{
    if (process_.failure() == tools::Child::Failure::Pipe)
        throw std::runtime_error("cannot make a pipe for the board stand-in");
    if (process_.failure() == tools::Child::Failure::Fork)
        throw std::runtime_error("cannot start the board stand-in " + program);
    // The first line names the device.
    port_ = process_.first_line(10000);
    if (port_.empty())
        throw std::runtime_error("the board stand-in " + program + " named no device");
    tools::wait_until_port_unlocked(port_);
}

Direction BoardStandIn::servo_angles()
{
    process_.take_in();
    std::lock_guard<std::mutex> lock(mutex_);
    return angles_;
}

void BoardStandIn::line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::istringstream in(text);
    std::string kind;
    in >> kind;
    if (kind == "angles") {  // angles PAN TILT
        Direction d;
        if (in >> d.pan >> d.tilt)
            angles_ = d;
    } else if (kind == "pulse") {  // pulse TIME pan|tilt MICROSECONDS
        unsigned long long time = 0;
        std::string servo;
        double width = 0;
        // A width of 0 is a pin without pulses: the servo stays where it is.
        if (in >> time >> servo >> width && width > 0) {
            if (servo == "pan")
                angles_.pan = pan_angle_of_pulse(width);
            else if (servo == "tilt")
                angles_.tilt = tilt_angle_of_pulse(width);
        }
    }
}

}  // namespace rig
