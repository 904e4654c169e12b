// SPDX-License-Identifier: GPL-3.0-or-later
// The test process's console (std::cout, and std::cerr), captured or silenced.
#pragma once

#include <sstream>
#include <streambuf>
#include <string>

namespace zarvo_test {

// Sends std::cout into a string for its lifetime.
class CoutCapture {
public:
    CoutCapture();
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    // What was printed since the start or the last clear() or take().
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str({}); }
    std::string take();

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Sends std::cerr into a string for its lifetime.
class CerrCapture {
public:
    CerrCapture();
    ~CerrCapture();
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Swallows std::cout for its lifetime, keeping nothing: for runs whose
// console a capture would keep in memory.
class QuietConsole {
public:
    QuietConsole();
    ~QuietConsole();
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    struct Sink : std::streambuf {
        int overflow(int c) override;
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } sink_;
    std::streambuf* old_;
};

}  // namespace zarvo_test
