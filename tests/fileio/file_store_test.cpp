// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and replacing files on real file systems: regular files only,
// nothing that waits, nothing half written, owners and modes kept.
#include "fileio/file_store.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zarvo_test::read_file;
using zarvo_test::ScratchDir;
using zarvo_test::write_file;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct stat stat_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Every name in a directory, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a file holds exactly `bytes` (without printing them all when not).
::testing::AssertionResult holds(const fs::path& path, const std::string& bytes)
{
    const std::string now = read_file(path);
    if (now == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << now.size() << " other bytes, not the " << bytes.size()
                                         << " expected";
}

std::string random_bytes(std::size_t size)
{
    std::mt19937 engine(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine());
    return bytes;
}

// Runs `body` in a child process and returns its exit status, or -1 when it
// was still running after 20 s (it is then killed): a call that waits on a
// FIFO fails the test instead of hanging it. The child may drop to the
// unprivileged user first.
int in_child(const std::function<int()>& body, bool as_nobody = false)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The child's exit status for a call that succeeded (0) or failed (1).
int status_of(bool saved) { return saved ? 0 : 1; }
// The same, telling a failure for the reason `expected` (1) from any other (2).
int status_of(bool saved, const std::string& error, int expected)
{
    return saved ? 0 : error == std::strerror(expected) ? 1 : 2;
}

class FileStore : public ::testing::Test {
protected:
    ScratchDir dir;
    fs::path file(const std::string& name) const { return dir.file(name); }

    // A character device of its own with /dev/null's numbers (root only),
    // else /dev/null itself.
    fs::path device()
    {
        const fs::path node = file("null-device");
        if (::geteuid() == 0 && ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
            return node;
        return "/dev/null";
    }
    // Things that are not regular files, each under its own name: a FIFO, a
    // directory, a device node, and symbolic links to each.
    std::vector<fs::path> not_regular_files()
    {
        EXPECT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
        fs::create_directory(file("directory"));
        const fs::path node = device();
        fs::create_symlink(node, file("link-to-device"));
        fs::create_symlink("directory", file("link-to-directory"));
        fs::create_symlink("fifo", file("link-to-fifo"));
        return {file("fifo"),           file("directory"),         node,
                file("link-to-device"), file("link-to-directory"), file("link-to-fifo")};
    }
};

TEST_F(FileStore, ReadsRegularFilesAndLinksToThem)
{
    const std::string bytes = random_bytes(200000);  // several reads' worth
    write_file(file("plain"), bytes);
    fs::create_symlink("plain", file("link"));
    fs::create_symlink(file("link"), file("link-to-link"));

    for (const char* name : {"plain", "link", "link-to-link"}) {
        SCOPED_TRACE(name);
        const fileio::FileRead read = fileio::read_regular_file(file(name), 1 << 20);
        EXPECT_TRUE(read.ok) << read.error;
        EXPECT_TRUE(read.bytes == bytes) << read.bytes.size() << " bytes read";
    }
    const fileio::FileRead cut = fileio::read_regular_file(file("plain"), 70000);
    EXPECT_TRUE(cut.ok);
    EXPECT_TRUE(cut.bytes == bytes.substr(0, 70000)) << cut.bytes.size() << " bytes read";
    write_file(file("empty"), "");
    EXPECT_TRUE(fileio::read_regular_file(file("empty"), 100).ok);
}

TEST_F(FileStore, ReadRefusesWhatIsNotARegularFileWithoutWaiting)
{
    struct Case {
        fs::path path;
        std::string error;
    };
    std::vector<Case> cases;
    for (const fs::path& path : not_regular_files())
        cases.push_back({path, "not a regular file"});
    fs::create_symlink("nowhere", file("dangling"));
    cases.push_back({file("missing"), "No such file or directory"});
    cases.push_back({file("dangling"), "No such file or directory"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A FIFO with no writer would hold a blocking open for ever.
        ASSERT_EQ(in_child([&] { return status_of(fileio::read_regular_file(c.path, 100).ok); }), 1);
        const fileio::FileRead read = fileio::read_regular_file(c.path, 100);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.bytes.empty());
    }
}

TEST_F(FileStore, ReplaceCreatesOrReplacesWholeAndLeavesNothingBeside)
{
    std::string error;
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(fileio::replace_file(file("new").string(), "first", &error)) << error;
    EXPECT_EQ(read_file(file("new")), "first");
    EXPECT_EQ(stat_of(file("new")).st_mode & 07777, 0644u);

    ::chmod(file("new").c_str(), 0600);
    const ino_t old_inode = stat_of(file("new")).st_ino;
    ASSERT_TRUE(fileio::replace_file(file("new").string(), "second, longer", &error)) << error;
    EXPECT_EQ(read_file(file("new")), "second, longer");
    const struct stat after = stat_of(file("new"));
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    // A new file took the old one's place; the old one was never rewritten.
    EXPECT_NE(after.st_ino, old_inode);
    ASSERT_TRUE(fileio::replace_file(file("new").string(), "", &error)) << error;
    EXPECT_EQ(read_file(file("new")), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new"});
    ::umask(mask);
}

TEST_F(FileStore, ReplaceRefusesWhatIsNotARegularFileAndLeavesIt)
{
    const std::vector<fs::path> paths = not_regular_files();
    const auto before = names_in(dir.path());
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path);
        const struct stat was = stat_of(path);
        ASSERT_EQ(in_child([&] {
                      std::string error;
                      return status_of(fileio::replace_file(path.string(), "bytes", &error));
                  }),
                  1);
        std::string error;
        EXPECT_FALSE(fileio::replace_file(path.string(), "bytes", &error));
        EXPECT_EQ(error, "not a regular file");
        const struct stat now = stat_of(path);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_rdev, was.st_rdev);
    }
    EXPECT_EQ(fs::read_symlink(file("link-to-device")), paths[2]);
    EXPECT_EQ(names_in(dir.path()), before);
}

TEST_F(FileStore, ReplaceThroughALinkReplacesItsTargetAndKeepsTheLink)
{
    fs::create_directory(file("elsewhere"));
    write_file(file("elsewhere/real"), "old");
    struct Case {
        const char* link;
        fs::path points_to;
        fs::path target;
    };
    const Case cases[] = {
        {"relative", "elsewhere/real", file("elsewhere/real")},
        {"absolute", file("elsewhere/real"), file("elsewhere/real")},
        {"chain", "relative", file("elsewhere/real")},
        {"dangling", "elsewhere/made-through-the-link", file("elsewhere/made-through-the-link")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.points_to, file(c.link));
        std::string error;
        const std::string bytes = std::string("through ") + c.link;
        ASSERT_TRUE(fileio::replace_file(file(c.link).string(), bytes, &error)) << error;
        EXPECT_TRUE(fs::is_symlink(file(c.link)));
        EXPECT_EQ(fs::read_symlink(file(c.link)), c.points_to);
        EXPECT_EQ(read_file(c.target), bytes);
    }
    EXPECT_EQ(names_in(file("elsewhere")), (std::vector<std::string>{"made-through-the-link", "real"}));
}

// A write the kernel cuts short (the file size limit, as a full disk would):
// the old file stays whole and nothing is left beside it.
TEST_F(FileStore, WriteThatFailsLeavesTheOldFile)
{
    const std::string old = random_bytes(64);
    write_file(file("kept"), old);
    const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);  // so that write() fails with EFBIG
        const struct rlimit limit {
            16, RLIM_INFINITY
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = fileio::replace_file(file("kept").string(), random_bytes(100), &error);
        return status_of(saved, error, EFBIG);
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(holds(file("kept"), old));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
}

TEST_F(FileStore, ReplacedFileKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file another owner needs root";
    write_file(file("owned"), "old");
    ASSERT_EQ(::chown(file("owned").c_str(), kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod(file("owned").c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(fileio::replace_file(file("owned").string(), "new", &error)) << error;
    const struct stat st = stat_of(file("owned"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNoGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(file("owned")), "new");
}

// An unprivileged user: where no new file can be made beside the old one,
// or the new one could not keep the old one's owner, the old file is
// rewritten in place, cut to its new length.
TEST_F(FileStore, WritesInPlaceWhereNoNewFileCanTakeItsPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "preparing files for another user needs root";
    struct Case {
        const char* what;
        mode_t directory_mode;
        uid_t file_owner;
    };
    const Case cases[] = {
        {"directory not writable, own file", 0755, kNobody},
        {"writable directory, group-writable file of another owner", 0777, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path sub = file(std::to_string(c.directory_mode) + "-" + std::to_string(c.file_owner));
        fs::create_directory(sub);
        ASSERT_EQ(::chmod(sub.c_str(), c.directory_mode), 0);
        const fs::path path = sub / "init.pkl";
        write_file(path, std::string(100, 'o'));
        ASSERT_EQ(::chown(path.c_str(), c.file_owner, kNoGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
        const ino_t inode = stat_of(path).st_ino;

        const int status = in_child(
            [&] {
                std::string error;
                const bool saved = fileio::replace_file(path.string(), "shorter", &error);
                if (!saved)
                    std::fprintf(stderr, "%s\n", error.c_str());
                return status_of(saved);
            },
            /*as_nobody=*/true);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(path), "shorter");
        const struct stat st = stat_of(path);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, c.file_owner);
        EXPECT_EQ(names_in(sub), std::vector<std::string>{"init.pkl"});
    }
}

TEST_F(FileStore, RefusesAFileTheUserMayNotWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "preparing files for another user needs root";
    // The directory would take a new file, but the user made the file
    // read-only: it stays as it is.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    write_file(file("read-only"), "old");
    ASSERT_EQ(::chown(file("read-only").c_str(), kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod(file("read-only").c_str(), 0444), 0);
    const int status = in_child(
        [&] {
            std::string error;
            const bool saved = fileio::replace_file(file("read-only").string(), "new", &error);
            return status_of(saved, error, EACCES);
        },
        /*as_nobody=*/true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(file("read-only")), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"read-only"});
}

// Rewriting in place on a full disk: space for the longer contents is
// claimed before the old bytes are touched, so they survive.
TEST_F(FileStore, InPlaceOnAFullDiskLeavesTheOldBytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const fs::path disk = file("disk");
    fs::create_directory(disk);
    if (::mount("zarvo-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    const fs::path path = disk / "init.pkl";
    const std::string old(100, 'o');
    write_file(path, old);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0);
    {
        // Fill the disk to its last byte.
        const int fd = ::open((disk / "ballast").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'b');
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {}
        while (::write(fd, "b", 1) == 1) {}
        ::close(fd);
    }
    const int status = in_child(
        [&] {
            std::string error;
            const bool saved = fileio::replace_file(path.string(), random_bytes(20000), &error);
            return status_of(saved, error, ENOSPC);
        },
        /*as_nobody=*/true);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(holds(path, old));
}

// A process that has ended (and been reaped), and one that runs until this
// goes.
pid_t ended_process()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class RunningProcess {
public:
    RunningProcess() : pid_(::fork())
    {
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~RunningProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// A save killed while it writes (by the file size limit's signal, whose
// default is to end the process) leaves its new file beside the old one.
// What such saves left goes; what merely looks like it, or belongs to a save
// still under way, stays.
TEST_F(FileStore, RemovesWhatKilledSavesLeftAndNothingElse)
{
    write_file(file("init.pkl"), "old");
    const pid_t killed = ::fork();
    if (killed == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit {
            16, RLIM_INFINITY
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const struct rlimit no_core {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::string error;
        fileio::replace_file(file("init.pkl").string(), random_bytes(100), &error);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    // .init.pkl.<pid>.<n>, n counting this process's saves so far.
    const std::vector<std::string> after_kill = names_in(dir.path());
    ASSERT_EQ(after_kill.size(), 2u);
    const std::string left = after_kill[0];
    EXPECT_EQ(left.rfind(".init.pkl." + std::to_string(killed) + ".", 0), 0u) << left;
    EXPECT_EQ(read_file(file(left)).size(), 16u);

    RunningProcess saving;
    const std::string live = std::to_string(saving.pid());
    const std::string gone = std::to_string(ended_process());
    const std::string own = std::to_string(::getpid());
    write_file(file("victim"), "keep me");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const auto regular = [](const fs::path& path) { write_file(path, "partial"); };
    const std::vector<Case> cases = {
        {".init.pkl." + gone + ".27", regular, true},
        // This process saves nothing now: its own are an earlier run's.
        {".init.pkl." + own + ".3", regular, true},
        {".init.pkl." + live + ".1", regular, false},
        {".init.pkl." + gone + ".2.bak", regular, false},
        {".init.pkl." + gone + ".x", regular, false},
        {".init.pkl." + gone + ".", regular, false},
        {".init.pkl." + gone, regular, false},
        {".init.pkl.0" + gone + ".1", regular, false},
        {".init.pkl.99999999999.1", regular, false},
        {"init.pkl." + gone + ".1", regular, false},
        {".other.pkl." + gone + ".1", regular, false},
        // Another file's: that of the copy kept beside it.
        {".init.pkl.unreadable." + gone + ".1", regular, false},
        {".init.pkl." + gone + ".4", [&](const fs::path& p) { fs::create_symlink(file("victim"), p); }, false},
        {".init.pkl." + gone + ".5", [](const fs::path& p) { fs::create_directory(p); }, false},
        {".init.pkl." + gone + ".6", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
    };
    std::vector<std::string> expected{"init.pkl", "victim"};  // and not `left`
    for (const Case& c : cases) {
        c.make(file(c.name));
        if (!c.removed)
            expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());

    fileio::remove_stale_temporaries(file("init.pkl").string());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(file("victim")), "keep me");
    EXPECT_EQ(read_file(file("init.pkl")), "old");

    // Through a link: where its saves land, beside the link's target.
    fs::create_directory(file("kept"));
    write_file(file("kept/settings.pkl"), "old");
    write_file(file("kept/.settings.pkl." + gone + ".1"), "partial");
    fs::create_symlink("kept/settings.pkl", file("linked.pkl"));
    fileio::remove_stale_temporaries(file("linked.pkl").string());
    EXPECT_EQ(names_in(file("kept")), std::vector<std::string>{"settings.pkl"});
}

// One process at a time holds a folder; the hold ends with its process,
// however that ends, and claims within one process share it.
TEST_F(FileStore, FolderIsHeldByOneProcessAtATimeUntilItEnds)
{
    // A child process that claims the folder, says whether it got it, and
    // keeps what it got until it is killed.
    struct Claimant {
        pid_t pid = -1;
        bool held = false;
    };
    auto claimant = [&] {
        Claimant c;
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        c.pid = ::fork();
        if (c.pid == 0) {
            const fileio::FolderClaim claim = fileio::claim_folder(dir.path().string());
            const char held = claim.hold ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        c.held = held == 'y';
        return c;
    };
    auto end = [](const Claimant& c) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
    };

    const Claimant holder = claimant();
    ASSERT_TRUE(holder.held);
    const fileio::FolderClaim refused = fileio::claim_folder(dir.path().string());
    EXPECT_FALSE(refused.hold);
    EXPECT_TRUE(refused.held_elsewhere);
    EXPECT_EQ(refused.holder, holder.pid);
    EXPECT_EQ(refused.error, "");
    // A hold adds no file to the folder.
    EXPECT_TRUE(names_in(dir.path()).empty());

    // Killed, it holds nothing.
    end(holder);
    fileio::FolderClaim first = fileio::claim_folder(dir.path().string());
    ASSERT_TRUE(first.hold) << first.error;
    fileio::FolderClaim second = fileio::claim_folder(dir.path().string());
    EXPECT_EQ(second.hold, first.hold);
    EXPECT_TRUE(fileio::holds_folder(*first.hold, dir.path().string()));
    fs::create_directory(file("other"));
    EXPECT_FALSE(fileio::holds_folder(*first.hold, file("other").string()));

    // Let go with the last claim, and free for the next process.
    first.hold.reset();
    EXPECT_TRUE(fileio::holds_folder(*second.hold, dir.path().string()));
    second.hold.reset();
    const Claimant next = claimant();
    EXPECT_TRUE(next.held);
    end(next);
}

// A copy kept never takes the place of an earlier one: each has a name of
// its own, and a file larger than the bound is not copied at all.
TEST_F(FileStore, KeepsACopyWithTheOriginalsBytesAndOwnerUnderANameOfItsOwn)
{
    const std::string bytes = random_bytes(300000);
    write_file(file("init.pkl"), bytes);
    ::chmod(file("init.pkl").c_str(), 0640);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file("init.pkl").c_str(), kNobody, kNoGroup), 0);
    }
    write_file(file("init.pkl.unreadable"), "an older copy");

    std::string kept_as, error;
    ASSERT_TRUE(fileio::keep_copy(file("init.pkl"), file("init.pkl.unreadable"), 1 << 20, &kept_as, &error)) << error;
    EXPECT_EQ(kept_as, file("init.pkl.unreadable.2").string());
    EXPECT_TRUE(holds(file("init.pkl.unreadable.2"), bytes));
    EXPECT_EQ(read_file(file("init.pkl.unreadable")), "an older copy");
    EXPECT_TRUE(holds(file("init.pkl"), bytes));
    const struct stat original = stat_of(file("init.pkl"));
    const struct stat copy = stat_of(file("init.pkl.unreadable.2"));
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_uid, original.st_uid);
    EXPECT_EQ(copy.st_gid, original.st_gid);

    // The next goes beside them; a link of the next name counts as taken,
    // and is never written through.
    write_file(file("victim"), "keep me");
    fs::create_symlink("victim", file("init.pkl.unreadable.3"));
    write_file(file("init.pkl"), "second");
    ASSERT_TRUE(fileio::keep_copy(file("init.pkl"), file("init.pkl.unreadable"), 1 << 20, &kept_as, &error)) << error;
    EXPECT_EQ(kept_as, file("init.pkl.unreadable.4").string());
    EXPECT_EQ(read_file(file("init.pkl.unreadable.4")), "second");
    EXPECT_EQ(read_file(file("victim")), "keep me");

    // Larger than the bound: no copy, and nothing left behind.
    write_file(file("init.pkl"), std::string(1001, 'x'));
    EXPECT_FALSE(fileio::keep_copy(file("init.pkl"), file("init.pkl.unreadable"), 1000, &kept_as, &error));
    EXPECT_EQ(error, "larger than 1000 bytes");
    EXPECT_EQ(kept_as, "");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"init.pkl", "init.pkl.unreadable", "init.pkl.unreadable.2",
                                        "init.pkl.unreadable.3", "init.pkl.unreadable.4", "victim"}));
    // Exactly the bound is copied.
    write_file(file("init.pkl"), std::string(1000, 'x'));
    EXPECT_TRUE(fileio::keep_copy(file("init.pkl"), file("init.pkl.unreadable"), 1000, &kept_as, &error)) << error;
    EXPECT_EQ(kept_as, file("init.pkl.unreadable.5").string());

    // Nothing there: nothing to keep, and no copy made.
    EXPECT_TRUE(fileio::keep_copy(file("gone"), file("gone.unreadable"), 1 << 20, &kept_as, &error));
    EXPECT_EQ(kept_as, "");
    EXPECT_FALSE(fs::exists(file("gone.unreadable")));
    // A FIFO is not copied (and not waited on).
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
    EXPECT_EQ(in_child([&] {
                  std::string as, e;
                  return status_of(fileio::keep_copy(file("fifo"), file("fifo.copy"), 1 << 20, &as, &e));
              }),
              1);
    EXPECT_FALSE(fs::exists(file("fifo.copy")));
}

// Reading says when a file holds more than was read.
TEST_F(FileStore, ReadSaysWhenTheFileHoldsMore)
{
    write_file(file("plain"), std::string(100, 'x'));
    for (const auto& [max, cut] : {std::pair<std::size_t, bool>{99, true}, {100, false}, {101, false}}) {
        const fileio::FileRead read = fileio::read_regular_file(file("plain"), max);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.bytes.size(), std::min<std::size_t>(max, 100)) << max;
        EXPECT_EQ(read.cut, cut) << max;
    }
}

}  // namespace
