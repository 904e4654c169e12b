// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on real file systems: a full disk, a write the kernel
// refuses, files that cannot be decoded, things that are not regular files,
// owners, and a directory the user may not write.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>

#include "app_fixture.h"
#include "disk_fixtures.h"
#include "running_program.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

using namespace zarvo_test;

namespace {

// A saved record that differs from the form's defaults everywhere.
const settings::SettingsRecord kSaved{"COM5", 25, 75, 0.5, false, 60, 120, 2.0, false, 4, false};
const char* const kSavedLine = "['COM5', 25, 75, 0.5, False, 60, 120, 2.0, False, 4, False]\n";

class SettingsOnFullDisk : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    QString disk = work.path("disk");

    std::unique_ptr<App> start(std::string* console) { return start_app(rig, console); }
};

TEST_F(SettingsOnFullDisk, SaveThatCannotCompleteKeepsTheOldFileAndSaysSo)
{
    enum class When { StartUp, Update };
    for (When when : {When::StartUp, When::Update}) {
        SCOPED_TRACE(when == When::StartUp ? "start-up apply" : "Update");
        SmallTmpfs tmpfs(disk, 256);
        if (!tmpfs.mounted())
            GTEST_SKIP() << tmpfs.refused();
        ASSERT_TRUE(QFile::copy(work.path("tracking.ui"), disk + "/tracking.ui"));
        const std::string saved = settings::encode_record(kSaved);
        write_file_at(disk + "/init.pkl", saved);
        InDirectory in_disk(disk);

        std::unique_ptr<App> app;
        std::string console;
        if (when == When::StartUp) {
            fill_up(disk);
            app = start(&console);
            EXPECT_EQ(console, std::string("ard created\n") + kSavedLine + "can't update values\n");
        } else {
            app = start(&console);
            EXPECT_EQ(console, std::string("ard created\n") + kSavedLine + "values updated\n");
            fill_up(disk);
            app->COMlineEdit->setText("/dev/ttyUSB3");
            EXPECT_EQ(apply_panel(*app), "can't update values\n");
        }
        // The values took effect; the file still holds the old ones, whole.
        EXPECT_EQ(app->min_pan, 60);
        EXPECT_EQ(file_bytes_at(disk + "/init.pkl"), QByteArray::fromStdString(saved));
        EXPECT_EQ(names_in(disk), (QStringList{"ballast", "init.pkl", "tracking.ui"}));
        EXPECT_TRUE(status_shown(*app));
        EXPECT_TRUE(panel_status_text(*app).contains("No space left on device")) << panel_status_text(*app).toStdString();

        // With room again the next Update saves, and the sign goes.
        ASSERT_TRUE(QFile::remove(disk + "/ballast"));
        app->COMlineEdit->setText("/dev/ttyUSB4");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        const auto reread = settings::decode_list(file_bytes_at(disk + "/init.pkl").toStdString());
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ((*reread)[0].text, "/dev/ttyUSB4");
        EXPECT_FALSE(status_shown(*app));
    }
}

// Sets the file size limit for its lifetime, with SIGXFSZ ignored, so a
// write beyond it fails with EFBIG as a write to a full disk fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {
            bytes, old_limit_.rlim_max
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit old_limit_ {};
    void (*old_handler_)(int) = nullptr;
};

class SettingsFile : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;

    std::unique_ptr<App> start(std::string* console = nullptr) { return start_app(rig, console); }
    QString at(const char* name) const { return work.path(name); }
};

TEST_F(SettingsFile, WriteTheKernelRefusesKeepsTheOldFileAndSaysSo)
{
    const std::string saved = settings::encode_record(kSaved);
    struct Case {
        const char* what;
        std::string file;  // init.pkl before the start
    };
    const Case cases[] = {
        {"saved settings", saved},
        // Its copy would not fit under the limit either: still nothing replaced.
        {"undecodable file", std::string(300, '\x80')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(at("init.pkl.unreadable"));
        write_file_at(at("init.pkl"), c.file);
        std::unique_ptr<App> app;
        std::string console;
        {
            FileSizeLimit limit(16);
            app = start(&console);
        }
        EXPECT_TRUE(console.size() > 0 && console.substr(console.size() - 20) == "can't update values\n") << console;
        EXPECT_EQ(file_bytes_at(at("init.pkl")), QByteArray::fromStdString(c.file));
        EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
        EXPECT_TRUE(panel_status_text(*app).contains("File too large")) << panel_status_text(*app).toStdString();

        app->COMlineEdit->setText("COM8");
        {
            FileSizeLimit limit(16);
            EXPECT_EQ(apply_panel(*app), "can't update values\n");
        }
        EXPECT_EQ(file_bytes_at(at("init.pkl")), QByteArray::fromStdString(c.file));
        EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
        EXPECT_TRUE(status_shown(*app));
    }
}

// Files the decoder refuses are kept beside it before the first save, under
// a name no earlier copy has; the load stays as silent as ever.
TEST_F(SettingsFile, UndecodableFileIsKeptAsUnreadableBeforeTheFirstSave)
{
    const std::string valid = settings::encode_record(kSaved);
    std::string random(4000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", valid.substr(0, 30)},
        {"random bytes", random},
        {"a pickled dict", std::string("\x80\x03}q\x00X\x04\x00\x00\x00portq\x01X\x04\x00\x00\x00"
                                       "COM3q\x02s.",
                                       29)},
        {"a list holding None", std::string("\x80\x03]q\x00(X\x04\x00\x00\x00COM3q\x01Ne.", 20)},
        {"as large as is ever read", std::string(1 << 20, '(')},
    };
    const auto remove_copies = [&] {
        for (const QString& name : names_in(work.path("")))
            if (name.startsWith("init.pkl.unreadable"))
                QFile::remove(work.path(name));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_copies();
        write_file_at(at("init.pkl.unreadable"), "an older copy");
        write_file_at(at("init.pkl"), c.bytes);
        std::string console;
        auto app = start(&console);
        EXPECT_EQ(console, "ard created\nvalues updated\n");
        // The older copy stays as it was; this one has a name of its own.
        EXPECT_EQ(file_bytes_at(at("init.pkl.unreadable")), "an older copy");
        EXPECT_TRUE(file_bytes_at(at("init.pkl.unreadable.2")) == QByteArray::fromStdString(c.bytes));
        // The file now holds the panel, which kept the form's values.
        const auto saved = settings::decode_list(file_bytes_at(at("init.pkl")).toStdString());
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ((*saved)[0].text, "/dev/ttyACM0");
        EXPECT_FALSE(status_shown(*app));

        // Later saves leave the copies alone.
        app->COMlineEdit->setText("COM9");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_TRUE(file_bytes_at(at("init.pkl.unreadable.2")) == QByteArray::fromStdString(c.bytes));
        EXPECT_EQ(names_in(work.path("")),
                  (QStringList{"init.pkl", "init.pkl.unreadable", "init.pkl.unreadable.2", "tracking.ui"}));
    }

    // Larger than is ever read, it is not copied, and so not replaced: the
    // panel says to move it away.
    remove_copies();
    const std::string huge(3 << 20, '(');
    write_file_at(at("init.pkl"), huge);
    {
        std::string console;
        auto app = start(&console);
        EXPECT_EQ(console, "ard created\ncan't update values\n");
        EXPECT_TRUE(file_bytes_at(at("init.pkl")) == QByteArray::fromStdString(huge));
        EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
        const QString tip = status_label(*app)->toolTip();
        EXPECT_TRUE(tip.contains("larger than 1048576 bytes")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Move init.pkl out of this folder")) << tip.toStdString();
    }

    // A file that decodes, or none, or an empty one (nothing in it to keep):
    // no copy.
    for (const std::string* bytes : {&valid, static_cast<const std::string*>(nullptr)}) {
        QFile::remove(at("init.pkl.unreadable"));
        QFile::remove(at("init.pkl"));
        if (bytes)
            write_file_at(at("init.pkl"), *bytes);
        start();
        EXPECT_FALSE(QFile::exists(at("init.pkl.unreadable")));
    }
    write_file_at(at("init.pkl.unreadable"), "an older copy");
    write_file_at(at("init.pkl"), "");
    start();
    EXPECT_EQ(file_bytes_at(at("init.pkl.unreadable")), "an older copy");
    EXPECT_FALSE(QFile::exists(at("init.pkl.unreadable.2")));
}

// Anything but a regular file counts as no file when loading and as one
// that cannot be written when saving; it is left exactly as it was.
TEST_F(SettingsFile, WhatIsNotARegularFileIsNeitherReadNorReplaced)
{
    // A device node of the test's own with /dev/null's numbers (root), else
    // /dev/null itself through the link.
    QString device = "/dev/null";
    if (::geteuid() == 0 && ::mknod(at("device").toLocal8Bit().constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        device = at("device");
    ASSERT_TRUE(QDir(work.path("")).mkdir("directory"));

    struct Case {
        const char* what;
        std::function<bool()> make;  // makes init.pkl
    };
    const Case cases[] = {
        {"a directory", [&] { return QDir(work.path("")).mkdir("init.pkl"); }},
        {"a link to a device node", [&] { return QFile::link(device, at("init.pkl")); }},
        {"a link to a directory", [&] { return QFile::link("directory", at("init.pkl")); }},
        {"a device node",
         [&] {
             return ::geteuid() == 0 &&
                    ::mknod(at("init.pkl").toLocal8Bit().constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(at("init.pkl")).removeRecursively();
        QFile::remove(at("init.pkl"));
        if (!c.make()) {
            std::cout << "(not tried: " << c.what << " needs root)\n";
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(at("init.pkl").toLocal8Bit().constData(), &before), 0);
        const QString link_target = QFileInfo(at("init.pkl")).symLinkTarget();

        std::string console;
        auto app = start(&console);
        EXPECT_EQ(console, "ard created\ncan't update values\n");
        EXPECT_TRUE(panel_status_text(*app).contains("not a regular file")) << panel_status_text(*app).toStdString();
        app->MinPanlineEdit->setText("61");
        EXPECT_EQ(apply_panel(*app), "can't update values\n");
        EXPECT_EQ(app->min_pan, 61);

        struct stat after {};
        ASSERT_EQ(::lstat(at("init.pkl").toLocal8Bit().constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(QFileInfo(at("init.pkl")).symLinkTarget(), link_target);
        if (device != "/dev/null") {
            struct stat node {};
            ASSERT_EQ(::lstat(device.toLocal8Bit().constData(), &node), 0);
            EXPECT_TRUE(S_ISCHR(node.st_mode));
            EXPECT_EQ(node.st_rdev, ::makedev(1, 3));
        }
        EXPECT_FALSE(QFile::exists(at("init.pkl.unreadable")));
    }
}

TEST_F(SettingsFile, LinkToARegularFileIsReadAndItsTargetReplaced)
{
    ASSERT_TRUE(QDir(work.path("")).mkdir("kept"));
    write_file_at(at("kept/settings.pkl"), settings::encode_record(kSaved));
    ASSERT_TRUE(QFile::link("kept/settings.pkl", at("init.pkl")));

    std::string console;
    auto app = start(&console);
    EXPECT_EQ(console, std::string("ard created\n") + kSavedLine + "values updated\n");
    app->COMlineEdit->setText("COM6");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(QFileInfo(at("init.pkl")).symLinkTarget(), at("kept/settings.pkl"));
    const auto saved = settings::decode_list(file_bytes_at(at("kept/settings.pkl")).toStdString());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)[0].text, "COM6");
    EXPECT_EQ(names_in(at("kept")), QStringList{"settings.pkl"});
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "kept", "tracking.ui"}));
}

TEST_F(SettingsFile, ReplacedFileAndItsUnreadableCopyKeepTheUsersOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run through root, with files of another user, needs root";
    for (const std::string& bytes : {settings::encode_record(kSaved), std::string("junk")}) {
        SCOPED_TRACE(bytes);
        QFile::remove(at("init.pkl.unreadable"));
        write_file_at(at("init.pkl"), bytes);
        const QByteArray path = at("init.pkl").toLocal8Bit();
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.constData(), 0640), 0);
        auto app = start();
        app->COMlineEdit->setText("COM2");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        for (const char* name : {"init.pkl", "init.pkl.unreadable"}) {
            struct stat st {};
            if (::stat(at(name).toLocal8Bit().constData(), &st) != 0)
                continue;  // no copy of a file that decoded
            EXPECT_EQ(st.st_uid, 65534u) << name;
            EXPECT_EQ(st.st_gid, 65534u) << name;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        }
        EXPECT_EQ(QFile::exists(at("init.pkl.unreadable")), bytes == "junk");
    }
}

// The real program, run until it has applied the panel once (or stopped).
class ProgramRun {
public:
    ProgramRun(const QString& dir, const QStringList& prefix = {})
    {
        // The tracker, run through `prefix` (a program and its arguments) if given.
        QStringList args = prefix + QStringList{ZARVO_TRACKER_BIN};
        const QString program = args.takeFirst();
        started_ = run_.start(program, args, dir);
    }
    // Standard output once it holds an apply's outcome or the program ended;
    // what it had when 60 s ran out otherwise (nothing may wait that long).
    QString until_applied()
    {
        if (started_)
            run_.wait_until(
                [](const QString& output) {
                    return output.contains("values updated\n") || output.contains("can't update values\n");
                },
                60000);
        return run_.output();
    }
    bool still_running() const { return run_.running(); }
    QProcess& process() { return run_.process(); }
    bool started() const { return started_; }

private:
    RunningProgram run_;
    bool started_ = false;
};

TEST(ProgramFiles, FifoInPlaceOfAnyOfItsFilesHoldsNothingUp)
{
    struct Case {
        const char* file;
        bool runs;           // the program goes on (else it stops at once)
        const char* output;  // all of standard output up to the apply
    };
    const Case cases[] = {
        {"init.pkl", true,
         "Face detector could not be loaded from file "
         "haarcascade_frontalface_default.xml\nard created\ncan't update values\n"},
        {"haarcascade_frontalface_default.xml", true,
         "Face detector could not be loaded from file haarcascade_frontalface_default.xml\n"
         "ard created\nvalues updated\n"},
        {"tracking.ui", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WorkDir work(/*with_cascade=*/true);
        QFile::remove(work.path(c.file));
        ASSERT_EQ(::mkfifo(work.path(c.file).toLocal8Bit().constData(), 0644), 0);
        if (std::string(c.file) == "init.pkl")
            QFile::remove(work.path("haarcascade_frontalface_default.xml"));  // quicker start

        ProgramRun run(work.path(""));
        ASSERT_TRUE(run.started());
        const QString out = run.until_applied();
        EXPECT_EQ(out.toStdString(), c.output);
        if (c.runs) {
            EXPECT_TRUE(run.still_running());
        } else {
            ASSERT_TRUE(!run.still_running() || run.process().waitForFinished(30000));
            EXPECT_EQ(run.process().exitCode(), 1);
            const QString err = QString::fromUtf8(run.process().readAllStandardError());
            EXPECT_TRUE(
                err.contains("cannot read the window form " + work.path("tracking.ui") + ": not a regular file"))
                << err.toStdString();
        }
        QFileInfo fifo(work.path(c.file));
        EXPECT_FALSE(fifo.isFile());
        EXPECT_TRUE(fifo.exists());
    }
}

// A user whose init.pkl lies in a directory it may not write: the file is
// rewritten in place and stays the user's. A file the user made read-only
// is not written at all.
TEST(ProgramFiles, UnprivilegedUserInADirectoryItCannotWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "preparing files for another user needs root";
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    const std::string saved = settings::encode_record(kSaved);
    struct Case {
        const char* what;
        mode_t file_mode;
        const char* outcome;
        std::string after;  // init.pkl once the program has applied
    };
    const Case cases[] = {
        // Bytes after the end of the stream are dropped: the rewrite is cut to length.
        {"writable file", 0644, "values updated\n", saved},
        {"read-only file", 0444, "can't update values\n", saved + std::string(500, '#')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir work;
        const QByteArray top = work.path("").toLocal8Bit();
        ASSERT_EQ(::chmod(top.constData(), 0755), 0);  // root's, read-only for others
        write_file_at(work.path("init.pkl"), saved + std::string(500, '#'));
        const QByteArray file = work.path("init.pkl").toLocal8Bit();
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(file.constData(), c.file_mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);

        ProgramRun run(work.path(""), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.until_applied().toStdString(), std::string("Face detector could not be loaded from file "
                                                                 "haarcascade_frontalface_default.xml\nard created\n") +
                                                         kSavedLine + c.outcome);
        EXPECT_TRUE(file_bytes_at(work.path("init.pkl")) == QByteArray::fromStdString(c.after));
        struct stat after {};
        ASSERT_EQ(::stat(file.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, c.file_mode);
        EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
    }
}

// The file's identity and bytes, to tell a file left alone from one
// rewritten with the same bytes.
struct FileState {
    ino_t inode = 0;
    QByteArray bytes;
    bool operator==(const FileState& o) const { return inode == o.inode && bytes == o.bytes; }
};
FileState state_of(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    return {st.st_ino, file_bytes_at(path)};
}

// Waits until a running program's standard error holds `text`.
QString stderr_holding(QProcess& process, const QString& text, int ms = 30000)
{
    QString seen;
    QDeadlineTimer deadline(ms);
    while (!(seen += QString::fromUtf8(process.readAllStandardError())).contains(text) && !deadline.hasExpired())
        process.waitForReadyRead(100);
    return seen;
}

// Killed while it saves (here by the file size limit's signal, in the middle
// of writing the new file), the program leaves the new file beside the old
// one; the next start removes it, and leaves a file of a save still under way.
TEST(ProgramFiles, WhatASaveKilledHalfWayLeftGoesAtTheNextStart)
{
    if (QStandardPaths::findExecutable("prlimit").isEmpty())
        GTEST_SKIP() << "prlimit (util-linux) is missing";
    WorkDir work;
    const std::string saved = settings::encode_record(kSaved);
    write_file_at(work.path("init.pkl"), saved);

    QString left;
    {
        ProgramRun killed(work.path(""), {"prlimit", "--fsize=16", "--core=0", "--"});
        ASSERT_TRUE(killed.started());
        const qint64 pid = killed.process().processId();
        EXPECT_EQ(killed.until_applied().toStdString(), std::string("Face detector could not be loaded from file "
                                                                    "haarcascade_frontalface_default.xml\n"
                                                                    "ard created\n") +
                                                            kSavedLine);
        ASSERT_TRUE(!killed.still_running() || killed.process().waitForFinished(30000));
        EXPECT_EQ(killed.process().exitStatus(), QProcess::CrashExit);
        left = ".init.pkl." + QString::number(pid) + ".1";
    }
    ASSERT_EQ(names_in(work.path("")), (QStringList{left, "init.pkl", "tracking.ui"}));
    EXPECT_EQ(file_bytes_at(work.path(left)).size(), 16);
    EXPECT_EQ(file_bytes_at(work.path("init.pkl")), QByteArray::fromStdString(saved));

    // The same of the copy kept of an unreadable file; and one of this test,
    // a process that runs, as a second program saving right now would.
    const QString copy_left = ".init.pkl.unreadable." + left.section('.', 3);
    const QString running = ".init.pkl." + QString::number(::getpid()) + ".1";
    write_file_at(work.path(copy_left), "partial");
    write_file_at(work.path(running), "partial");

    ProgramRun next(work.path(""));
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(next.until_applied().endsWith(kSavedLine + QString("values updated\n")));
    EXPECT_EQ(names_in(work.path("")), (QStringList{running, "init.pkl", "tracking.ui"}));
    EXPECT_EQ(file_bytes_at(work.path("init.pkl")), QByteArray::fromStdString(saved));
}

// Two programs in one working folder: the first keeps the folder, the second
// says so and leaves init.pkl alone (its applies still take effect) until the
// first has gone, however it went.
TEST(ProgramFiles, SecondProgramInAFolderSaysSoAndLeavesTheFileAlone)
{
    WorkDir work;
    write_file_at(work.path("init.pkl"), settings::encode_record(kSaved));
    ProgramRun first(work.path(""));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.until_applied().endsWith("values updated\n"));
    const QString first_pid = QString::number(first.process().processId());
    const FileState saved_by_first = state_of(work.path("init.pkl"));

    // This test's window, in a process of its own, is the second.
    Rig rig;
    std::string console;
    CerrCapture err;
    std::unique_ptr<App> second = start_app(rig, &console);
    EXPECT_EQ(console, std::string("ard created\n") + kSavedLine + "can't update values\n");
    ASSERT_TRUE(status_shown(*second));
    // The line under the panel, in as many words as fit, and the whole
    // story in its tool tip and on standard error.
    EXPECT_TRUE(status_label(*second)->text().startsWith("Applied, not saved: folder in use"))
        << status_label(*second)->text().toStdString();
    const QString tip = status_label(*second)->toolTip();
    EXPECT_TRUE(tip.contains("another program (process " + first_pid + ") keeps its settings in " + work.path()))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("Quit the other program")) << tip.toStdString();
    EXPECT_NE(err.text().find("settings applied but not saved: another program (process " + first_pid.toStdString() +
                              ") keeps its settings in " + work.path().toStdString()),
              std::string::npos)
        << err.text();
    EXPECT_TRUE(state_of(work.path("init.pkl")) == saved_by_first);

    second->MinPanlineEdit->setText("61");
    EXPECT_EQ(apply_panel(*second), "can't update values\n");
    EXPECT_EQ(second->min_pan, 61);
    EXPECT_TRUE(state_of(work.path("init.pkl")) == saved_by_first);
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));

    // Killed, the first holds the folder no more: the next Update saves.
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(30000));
    EXPECT_EQ(apply_panel(*second), "values updated\n");
    EXPECT_FALSE(status_shown(*second));
    const auto reread = settings::decode_list(file_bytes_at(work.path("init.pkl")).toStdString());
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)[5].text, "61");

    // Now a real program started beside it is the second, and says so on
    // its standard error.
    const FileState saved_by_second = state_of(work.path("init.pkl"));
    ProgramRun third(work.path(""));
    ASSERT_TRUE(third.started());
    EXPECT_TRUE(third.until_applied().endsWith("can't update values\n"));
    const QString third_err =
        stderr_holding(third.process(), "(process " + QString::number(::getpid()) + ") keeps its settings in");
    EXPECT_TRUE(third_err.contains("settings applied but not saved")) << third_err.toStdString();
    EXPECT_TRUE(third.still_running());
    EXPECT_TRUE(state_of(work.path("init.pkl")) == saved_by_second);
}

// An id no account has, so that nothing on the machine belongs to it.
uid_t unused_id()
{
    for (uid_t id = 61000; id < 62000; ++id)
        if (!::getpwuid(id) && !::getgrgid(id))
            return id;
    return 0;
}

// This process acting as the user `id` (effective ids and no groups) for its
// lifetime, so that root's override of permissions does not hide theirs.
class ActingAs {
public:
    explicit ActingAs(uid_t id)
        : uid_(::geteuid()), gid_(::getegid()), groups_(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)))
    {
        groups_.resize(
            static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups_.size()), groups_.data()), 0)));
        acting_ = ::setgroups(0, nullptr) == 0 && ::setegid(id) == 0 && ::seteuid(id) == 0;
    }
    ~ActingAs()
    {
        ::seteuid(uid_);
        ::setegid(gid_);
        ::setgroups(groups_.size(), groups_.data());
    }
    bool acting() const { return acting_; }

private:
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
    bool acting_ = false;
};

// A settings file that cannot be read, in a folder that takes no new file
// while the file itself may be rewritten: the copy kept before it is
// replaced cannot be made, so no save could ever succeed. The panel says so
// and what to do; done, the next Update saves.
TEST_F(SettingsFile, UnreadableFileWhoseCopyCannotBeMadeSaysWhatToDo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "preparing files for another user needs root";
    const uid_t user = unused_id();
    ASSERT_NE(user, 0u) << "no unused id between 61000 and 62000";
    const QByteArray top = work.path("").toLocal8Bit();
    ASSERT_EQ(::chmod(top.constData(), 0755), 0);  // root's: the user may not add to it
    const std::string damaged(300, '\x80');
    write_file_at(at("init.pkl"), damaged);
    ASSERT_EQ(::chown(at("init.pkl").toLocal8Bit().constData(), user, user), 0);

    ActingAs acting(user);
    if (!acting.acting())
        GTEST_SKIP() << "this process may not take another user's ids";
    std::string console;
    std::unique_ptr<App> app = start(&console);
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE(update == 0 ? "start-up apply" : "Update");
        if (update == 1)
            console = apply_panel(*app);
        EXPECT_EQ(console, update == 0 ? "ard created\ncan't update values\n" : "can't update values\n");
        ASSERT_TRUE(status_shown(*app));
        const QString line = status_label(*app)->text();
        EXPECT_TRUE(line == "Applied, not saved: unreadable init.pkl cannot be kept" ||
                    line == "Not saved: move init.pkl away")
            << line.toStdString();
        const QString tip = status_label(*app)->toolTip();
        EXPECT_TRUE(tip.contains("kept as init.pkl.unreadable")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Permission denied")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Move init.pkl out of this folder")) << tip.toStdString();
        EXPECT_EQ(file_bytes_at(at("init.pkl")), QByteArray::fromStdString(damaged));
        EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
    }

    // Its contents copied elsewhere, the user empties it: nothing is left to
    // keep, and the next Update writes it in place.
    ASSERT_EQ(::truncate(at("init.pkl").toLocal8Bit().constData(), 0), 0);
    app->COMlineEdit->setText("COM7");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_FALSE(status_shown(*app));
    const auto saved = settings::decode_list(file_bytes_at(at("init.pkl")).toStdString());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)[0].text, "COM7");
    EXPECT_EQ(names_in(work.path("")), (QStringList{"init.pkl", "tracking.ui"}));
}

}  // namespace
