// SPDX-License-Identifier: GPL-3.0-or-later
#include "scratch_dir.h"

#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace zarvo_test {

ScratchDir::ScratchDir()
{
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        // The name joins the process id and a random number; create_directory returns false when
        // the path already exists, so the loop tries new numbers until one is free.
        path_ = base / ("zarvo-scratch-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_))
            break;
    }
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT_TRUE returns from this function only, so the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_TRUE(f.good()) << path;
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace zarvo_test
