// SPDX-License-Identifier: GPL-3.0-or-later
// A file of the program's between two writers: what another one wrote since
// is never overwritten unless a second save confirms it, and a file that
// does not read is kept aside first.
#include "fileio/saved_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using zarvo_test::read_file;
using zarvo_test::ScratchDir;
using zarvo_test::write_file;
using Outcome = fileio::SavedFile::Outcome;

namespace {

class SavedFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    fs::path path = dir.file("init.pkl");
    // A file of this kind starts with "ok".
    fileio::SavedFile file{path.string(), 1000,
                           [](const fileio::FileRead& read) { return read.bytes.rfind("ok", 0) == 0; }};

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The lost update: this program read the file, another wrote it, and this
// one's save would undo that. It is refused; the same save again, with the
// file as the refusal found it, goes through; a further change is refused
// anew.
TEST_F(SavedFileTest, AChangeByAnotherWriterIsKeptUntilASecondSaveConfirmsIt)
{
    write_file(path, "ok: as read");
    ASSERT_TRUE(file.load().ok);
    EXPECT_EQ(file.save("ok: mine").outcome, Outcome::Written);
    EXPECT_EQ(file.save("ok: mine again").outcome, Outcome::Written);  // its own write is no change

    write_file(path, "ok: theirs");
    EXPECT_EQ(file.save("ok: mine, later").outcome, Outcome::ChangedElsewhere);
    EXPECT_EQ(read_file(path), "ok: theirs");
    write_file(path, "ok: theirs, once more");
    EXPECT_EQ(file.save("ok: mine, later").outcome, Outcome::ChangedElsewhere);
    EXPECT_EQ(read_file(path), "ok: theirs, once more");
    EXPECT_EQ(file.save("ok: mine, confirmed").outcome, Outcome::Written);
    EXPECT_EQ(read_file(path), "ok: mine, confirmed");
    // Its own again from here on.
    EXPECT_EQ(file.save("ok: mine, next").outcome, Outcome::Written);
    EXPECT_EQ(names(), std::vector<std::string>{"init.pkl"});
}

TEST_F(SavedFileTest, WhatCannotBeLostIsNoChange)
{
    struct Case {
        const char* what;
        const char* at_load;  // nullptr: no file
        const char* then;     // nullptr: removed
        Outcome outcome;
    };
    const Case cases[] = {
        {"made by another where there was none", nullptr, "ok: theirs", Outcome::ChangedElsewhere},
        {"still none", nullptr, nullptr, Outcome::Written},
        {"emptied", "ok: as read", "", Outcome::Written},
        {"removed", "ok: as read", nullptr, Outcome::Written},
        {"put back as it was read", "ok: as read", "ok: as read", Outcome::Written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.at_load)
            write_file(path, c.at_load);
        file.load();
        fs::remove(path);
        if (c.then)
            write_file(path, c.then);
        EXPECT_EQ(file.save("ok: mine").outcome, c.outcome);
        EXPECT_EQ(read_file(path), c.outcome == Outcome::Written ? "ok: mine" : c.then);
    }
}

// A file that is not of its kind is copied aside, under a name of its own,
// before it is replaced; one too large to copy is not replaced.
TEST_F(SavedFileTest, AFileThatDoesNotReadIsKeptBeforeItIsReplaced)
{
    write_file(dir.file("init.pkl.unreadable"), "an older copy");
    write_file(path, "junk");
    file.load();
    EXPECT_EQ(file.save("ok: mine").outcome, Outcome::Written);
    EXPECT_EQ(file.kept_as(), dir.file("init.pkl.unreadable.2").string());
    EXPECT_EQ(read_file(dir.file("init.pkl.unreadable.2")), "junk");
    EXPECT_EQ(read_file(dir.file("init.pkl.unreadable")), "an older copy");
    EXPECT_EQ(read_file(path), "ok: mine");
    EXPECT_EQ(file.save("ok: mine again").outcome, Outcome::Written);
    EXPECT_EQ(file.kept_as(), "");

    const std::string huge(1001, 'j');
    write_file(path, huge);
    file.load();
    const fileio::SavedFile::Saved saved = file.save("ok: mine");
    EXPECT_EQ(saved.outcome, Outcome::NotKept);
    EXPECT_EQ(saved.error, "larger than 1000 bytes");
    EXPECT_EQ(read_file(path), huge);
    EXPECT_EQ(names(), (std::vector<std::string>{"init.pkl", "init.pkl.unreadable", "init.pkl.unreadable.2"}));
}

TEST_F(SavedFileTest, ASaveThatFailsLeavesTheFileAndSaysWhy)
{
    fs::create_directory(path);
    file.load();
    const fileio::SavedFile::Saved saved = file.save("ok: mine");
    EXPECT_EQ(saved.outcome, Outcome::NotWritten);
    EXPECT_EQ(saved.error, "not a regular file");
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
