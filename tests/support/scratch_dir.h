// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch directory of plain C++ for the tests that need neither Qt nor a
// prepared working directory, and files read and written whole.
#pragma once

#include <filesystem>
#include <string>

namespace zarvo_test {

// A fresh directory, removed with everything in it when this goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `bytes` as the whole file, failing the test when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The file's bytes; none when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zarvo_test
