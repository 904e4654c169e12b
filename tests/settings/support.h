// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the settings tests: byte strings, item comparison, and the
// Python interpreter, which is the other program that reads and writes these
// files and so the reference for what they mean.
#pragma once

#include "settings/settings_file.h"
#include "scratch_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace settings_test {

// Bytes from hexadecimal pairs, white space ignored: hex("80 03 5D").
std::string hex(const std::string& pairs);
std::string to_hex(const std::string& bytes);

// Same kind and value; reals compare by their bits.
bool same_items(const std::vector<settings::Item>& a, const std::vector<settings::Item>& b);

using zarvo_test::read_file;
using zarvo_test::ScratchDir;
using zarvo_test::write_file;

// The python3 found on PATH, or empty.
std::string find_python();

// Runs `script` with python3 and the given arguments; returns its standard
// output. Records a test failure (and returns what it got) when python3 is
// missing or the script fails.
std::string run_python(const ScratchDir& dir, const std::string& script, const std::vector<std::string>& args = {});

std::vector<std::string> split_lines(const std::string& text);

}  // namespace settings_test
