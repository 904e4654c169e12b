// SPDX-License-Identifier: GPL-3.0-or-later
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace settings_test {

// Builds and inspects byte streams for the settings tests and runs Python scripts for them. Hex
// text goes both ways: spaced digit pairs become bytes, and bytes become spaced upper-case pairs
// for failure messages. Decoded item lists compare kind by kind, with reals compared bit for bit.
// A script is written into the scratch directory and run with the first executable python3 on PATH
// and shell-quoted arguments. Its whole standard output is returned, to be cut into lines.
std::string hex(const std::string& pairs)
{
    std::string out;
    std::string digits;
    for (const char c : pairs)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    // Whitespace is dropped first, so "AB CD" and "ABCD" both give two bytes; a final unpaired
    // digit is ignored.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool same_items(const std::vector<settings::Item>& a, const std::vector<settings::Item>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind)
            return false;
        switch (a[i].kind) {
        case settings::Item::Kind::Text:
        case settings::Item::Kind::Whole:
            if (a[i].text != b[i].text)
                return false;
            break;
        case settings::Item::Kind::Real:
            // Comparing bits treats 0.0 and -0.0 as different and a NaN as equal to a copy of
            // itself, unlike ==.
            if (std::memcmp(&a[i].real, &b[i].real, sizeof(double)) != 0)
                return false;
            break;
        case settings::Item::Kind::Truth:
            if (a[i].truth != b[i].truth)
                return false;
            break;
        }
    }
    return true;
}

std::string find_python()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry is skipped, not taken as the current directory.
        if (dir.empty())
            continue;
        const auto candidate = std::filesystem::path(dir) / "python3";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

namespace {

std::string shell_quote(const std::string& s)
{
    std::string out = "'";
    for (const char c : s) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::string run_python(const ScratchDir& dir, const std::string& script, const std::vector<std::string>& args)
{
    const std::string python = find_python();
    if (python.empty()) {
        ADD_FAILURE() << "python3 is not on PATH; it is the reference reader and writer of the settings file";
        return {};
    }
    // A per-process count gives every script its own file name within the directory.
    static int counter = 0;
    const auto script_path = dir.file("script" + std::to_string(++counter) + ".py");
    write_file(script_path, script);
    std::string cmd = shell_quote(python) + " " + shell_quote(script_path.string());
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string out;
    char buf[65536];
    std::size_t n;
    // All output is read to end of file before pclose, which waits for the child to exit.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = ::pclose(pipe);
    // An abnormal or nonzero exit adds a failure showing the script, but whatever it printed is
    // still returned.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        ADD_FAILURE() << "python3 script failed (status " << status << "):\n" << script;
    return out;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

}  // namespace settings_test
