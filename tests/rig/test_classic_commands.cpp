// SPDX-License-Identifier: GPL-3.0-or-later
// The Classic law's commands on the rig, frame by frame, against the ones
// it sent when they were recorded (tests/data/rig/): whatever else changes
// in the window's pass, Classic must send the same commands for the same
// frames. ZARVO_RECORD_COMMANDS=1 writes the files afresh instead.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <opencv2/core/utility.hpp>

#include "console.h"
#include "loop_driver.h"
#include "rig_support.h"
#include "work_dir.h"

using namespace rig_test;

namespace {

struct CommandsCase {
    const char* name;  // also the data file's: tests/data/rig/classic_<name>.txt
    rig::PathOptions path;
    int frames;
};
void PrintTo(const CommandsCase& c, std::ostream* os) { *os << c.name; }

rig::PathOptions jumps()
{
    rig::PathOptions path;
    path.kind = rig::PathKind::Jumps;
    path.start = {96, 93};
    path.dwell = 2;
    return path;
}

// Out through the door and back: holds, roams, takes the face again.
rig::PathOptions walkout()
{
    rig::PathOptions path;
    path.kind = rig::PathKind::WalkOut;
    path.start = {92, 91};
    path.dwell = 2;
    path.door_pan = 112;
    path.speed = 20;
    path.away = 4;
    return path;
}

std::string data_file(const char* name) { return std::string(ZARVO_TEST_DATA_DIR) + "/rig/classic_" + name + ".txt"; }

class RigClassicCommands : public ::testing::TestWithParam<CommandsCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(photo().empty());
        ASSERT_NO_FATAL_FAILURE(load_cascade());
        // The detector's threads can list what they find in any order.
        threads = cv::getNumThreads();
        cv::setNumThreads(1);
    }
    void TearDown() override { cv::setNumThreads(threads); }
    int threads = 0;
};

TEST_P(RigClassicCommands, SendsTheRecordedCommandsFrameByFrame)
{
    const CommandsCase& c = GetParam();
    zarvo_test::WorkDir work;
    ASSERT_TRUE(work.ready());
    zarvo_test::QuietConsole quiet;
    rig_loop::Setup setup;
    setup.path = c.path;
    std::string error;
    rig_loop::Loop loop(setup, photo(), &error);
    ASSERT_EQ(error, "");

    std::ostringstream sent, trace;
    for (const rig_loop::Pass& p : loop.passes(c.frames)) {
        sent << p.shot.frame << ' ' << p.command << '\n';
        trace << rig_loop::trace_line(p);
    }

    const std::string file = data_file(c.name);
    if (const char* record = std::getenv("ZARVO_RECORD_COMMANDS"); record && std::string(record) == "1") {
        std::ofstream(file, std::ios::binary) << sent.str();
        GTEST_SKIP() << "recorded " << file;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << file;
    std::ostringstream recorded;
    recorded << in.rdbuf();
    // Line by line, so that a failure names the first frame that differs.
    std::istringstream want(recorded.str()), got(sent.str());
    std::string want_line, got_line;
    int line = 0;
    while (std::getline(want, want_line)) {
        ++line;
        ASSERT_TRUE(std::getline(got, got_line)) << "the run ended before line " << line;
        ASSERT_EQ(got_line, want_line) << "line " << line << " of " << file << "\nthe passes:\n" << trace.str();
    }
    EXPECT_FALSE(std::getline(got, got_line)) << "more passes than recorded";
    // The run did what it is for: it locked, lost the face and found it again.
    EXPECT_NE(sent.str().find(",1>"), std::string::npos);
    EXPECT_NE(sent.str().find(",2>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, RigClassicCommands,
                         ::testing::Values(CommandsCase{"jumps", jumps(), 330},
                                           CommandsCase{"walkout", walkout(), 330}),
                         [](const ::testing::TestParamInfo<CommandsCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
