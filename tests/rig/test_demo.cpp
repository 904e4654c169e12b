// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-tracker-demo as a user runs it: its own working directory and
// settings, its files found from the build tree or an installed copy, its
// stand-in board, its options, and the screenshot it takes of itself.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "settings/list_reader.h"
#include "settings/settings_file.h"
#include "work_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvo_test::file_bytes_at;
using zarvo_test::source_path;
using zarvo_test::write_file_at;

// One run of the demo with a data home of its own (so the demo's working
// directory is under it), headless, started from `cwd`. `env` may be changed
// before the start.
class DemoRun {
public:
    explicit DemoRun(const QString& data_home)
        : work(data_home + "/zarvo-tracker/demo"), env(QProcessEnvironment::systemEnvironment())
    {
        env.insert("XDG_DATA_HOME", data_home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    ~DemoRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(const QStringList& args, const QString& cwd = QDir::tempPath(),
               const QString& program = ZARVO_TRACKER_DEMO_BIN)
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(cwd);
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // Waits until standard output holds `text`; false on time-out or exit.
    bool wait_for(const QString& text, int ms = 30000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!output.contains(text)) {
            if (Clock::now() > deadline || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
            output += QString::fromUtf8(process.readAllStandardOutput());
            errors += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }
    int finish(int ms)
    {
        if (!process.waitForFinished(ms)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        output += QString::fromUtf8(process.readAllStandardOutput());
        errors += QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The stand-in's device, from the line the demo prints.
    QString port() const
    {
        const auto m = QRegularExpression("stand-in is on (\\S+);").match(output);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    QString log() const { return "stdout:\n" + output + "\nstderr:\n" + errors; }

    QString work;
    QProcessEnvironment env;
    QProcess process;
    QString output, errors;
};

std::optional<settings::SettingsRecord> record_in(const QString& path)
{
    const QByteArray bytes = file_bytes_at(path);
    const auto items = settings::decode_list(std::string_view(bytes.constData(), bytes.size()));
    if (!items || items->size() != 11)
        return std::nullopt;
    const auto& i = *items;
    auto whole = [&](int n) { return std::stoll(i[n].text); };
    settings::SettingsRecord r;
    r.port = i[0].text;
    r.min_tilt = whole(1);
    r.max_tilt = whole(2);
    r.TiltSensivity = i[3].real;
    r.InvertTilt = i[4].truth;
    r.min_pan = whole(5);
    r.max_pan = whole(6);
    r.PanSensivity = i[7].real;
    r.InvertPan = i[8].truth;
    r.CameraID = whole(9);
    r.LED_ON = i[10].truth;
    return r;
}

class RigDemo : public ::testing::Test {
protected:
    QTemporaryDir home;
};

TEST_F(RigDemo, ScreenshotConnectsLocksAndShowsTheWindow)
{
    const QString shot = home.path() + "/shot.png";
    DemoRun demo(home.path());
    // A relative name counts from where the demo was started.
    ASSERT_NO_FATAL_FAILURE(demo.start({"--screenshot", "shot.png"}, home.path()));
    ASSERT_EQ(demo.finish(120000), 0) << demo.log().toStdString();
    EXPECT_TRUE(demo.output.contains("first run")) << demo.log().toStdString();
    const auto lock = QRegularExpression("locked ([0-9.]+) s after Connect").match(demo.output);
    ASSERT_TRUE(lock.hasMatch()) << demo.log().toStdString();
    RecordProperty("lock_seconds_after_connect", lock.captured(1).toStdString());

    const QImage picture(shot);
    ASSERT_FALSE(picture.isNull()) << "no screenshot at " << shot.toStdString();
    EXPECT_GE(picture.width(), 960);
    EXPECT_GE(picture.height(), 540);
    // The lock overlay is green, drawn in the picture area.
    int green = 0;
    for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 960; ++x) {
            const QColor c = picture.pixelColor(x, y);
            green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
        }
    EXPECT_GT(green, 200);

    // Its working directory holds fresh copies of the form and the face
    // detector's data, and the settings with the stand-in's port and wide limits.
    EXPECT_EQ(file_bytes_at(demo.work + "/tracking.ui"), file_bytes_at(source_path("app/forms/tracking.ui")));
    EXPECT_EQ(file_bytes_at(demo.work + "/haarcascade_frontalface_default.xml"),
              file_bytes_at(source_path("data/haarcascade_frontalface_default.xml")));
    const auto saved = record_in(demo.work + "/init.pkl");
    ASSERT_TRUE(saved);
    EXPECT_EQ(QString::fromStdString(saved->port), demo.port());
    EXPECT_TRUE(demo.port().startsWith("/dev/")) << demo.log().toStdString();
    EXPECT_LT(saved->min_pan, 60);
    EXPECT_GT(saved->max_pan, 120);
    EXPECT_LT(saved->min_tilt, 75);
    EXPECT_GT(saved->max_tilt, 105);
}

// A later run keeps what the user set in the demo's window, and only puts
// the new stand-in's port into the port field; a stale form is replaced.
TEST_F(RigDemo, LaterRunsKeepTheUsersSettingsAndTakeTheNewPort)
{
    DemoRun demo(home.path());
    ASSERT_TRUE(QDir().mkpath(demo.work));
    settings::SettingsRecord mine;
    mine.port = "/dev/old-board";
    mine.min_tilt = 120;  // inverted: stored swapped
    mine.max_tilt = 50;
    mine.TiltSensivity = 0.5;
    mine.InvertTilt = true;
    mine.min_pan = 60;
    mine.max_pan = 120;
    mine.PanSensivity = 1.5;
    mine.LED_ON = false;
    ASSERT_NO_FATAL_FAILURE(write_file_at(demo.work + "/init.pkl", settings::encode_record(mine)));
    ASSERT_NO_FATAL_FAILURE(write_file_at(demo.work + "/tracking.ui", "<ui>stale</ui>"));

    ASSERT_NO_FATAL_FAILURE(demo.start({}));
    ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
    EXPECT_FALSE(demo.output.contains("first run"));
    EXPECT_EQ(file_bytes_at(demo.work + "/tracking.ui"), file_bytes_at(source_path("app/forms/tracking.ui")));
    mine.port = demo.port().toStdString();
    EXPECT_EQ(file_bytes_at(demo.work + "/init.pkl"), QByteArray::fromStdString(settings::encode_record(mine)));
}

TEST_F(RigDemo, UnreadableSettingsGiveWayToTheFirstRunOnes)
{
    DemoRun demo(home.path());
    ASSERT_TRUE(QDir().mkpath(demo.work));
    ASSERT_NO_FATAL_FAILURE(write_file_at(demo.work + "/init.pkl", "not a settings file"));
    ASSERT_NO_FATAL_FAILURE(demo.start({}));
    ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
    EXPECT_TRUE(demo.output.contains("first run"));
    const auto saved = record_in(demo.work + "/init.pkl");
    ASSERT_TRUE(saved);
    EXPECT_EQ(QString::fromStdString(saved->port), demo.port());
    // Kept aside, as the tracker keeps one, and said so.
    EXPECT_EQ(file_bytes_at(demo.work + "/init.pkl.unreadable"), "not a settings file");
    EXPECT_TRUE(demo.output.contains("kept as " + demo.work + "/init.pkl.unreadable")) << demo.log().toStdString();
}

// Settings made for one rig (calibrated for a reversed pan servo and a
// narrow camera, say) would not behave on another as described: each rig
// whose directions, servos or field of view differ starts from the
// first-run settings, unless --keep-settings keeps the last ones; the same
// rig again keeps what the user set. The camera is 960x540 unless asked.
TEST_F(RigDemo, AnotherRigStartsFromTheFirstRunSettingsUnlessKept)
{
    const QString work = home.path() + "/zarvo-tracker/demo";
    ASSERT_TRUE(QDir().mkpath(work));
    settings::SettingsRecord mine;
    mine.min_pan = 61;
    mine.max_pan = 119;
    ASSERT_NO_FATAL_FAILURE(write_file_at(work + "/init.pkl", settings::encode_record(mine)));
    ASSERT_NO_FATAL_FAILURE(write_file_at(work + "/tracking.conf", "profile=Smooth\nfield_of_view=45\n"));
    struct Run {
        QStringList args;
        bool first_run;  // the first-run settings go in
        const char* rig;
    };
    const Run runs[] = {
        {{}, false, "camera 960x540, field of view 60 degrees"},  // settings from before the rig was noted
        {{"--reverse-pan", "--fov", "45"}, true, "camera 960x540, field of view 45 degrees, reversed pan"},
        {{"--reverse-pan", "--fov", "45", "--path", "circle", "--resolution", "640x480"},
         false,
         "camera 640x480, field of view 45 degrees, reversed pan"},
        {{"--swap-servos", "--fov", "45", "--reverse-pan", "--keep-settings"},
         false,
         "camera 960x540, field of view 45 degrees, reversed pan, swapped servos"},
        {{"--reverse-pan", "--fov", "45"}, true, "camera 960x540, field of view 45 degrees, reversed pan"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.args.join(' ').toStdString());
        if (!run.first_run) {
            // What the user set since.
            mine.min_pan += 1;
            ASSERT_NO_FATAL_FAILURE(write_file_at(work + "/init.pkl", settings::encode_record(mine)));
        }
        DemoRun demo(home.path());
        ASSERT_NO_FATAL_FAILURE(demo.start(run.args));
        ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
        EXPECT_TRUE(demo.output.contains(QString("the rig: ") + run.rig)) << demo.log().toStdString();
        EXPECT_EQ(demo.output.contains("first run"), run.first_run) << demo.log().toStdString();
        const auto saved = record_in(work + "/init.pkl");
        ASSERT_TRUE(saved);
        EXPECT_EQ(QString::fromStdString(saved->port), demo.port());
        if (run.first_run) {
            EXPECT_TRUE(demo.output.contains("starts from the first-run settings (--keep-settings keeps them)"))
                << demo.log().toStdString();
            EXPECT_EQ(saved->min_pan, 30);
            EXPECT_EQ(saved->max_pan, 150);
            EXPECT_FALSE(QFile::exists(work + "/tracking.conf")) << "the profile made for the other rig is gone";
            mine = *saved;
        } else {
            EXPECT_EQ(saved->min_pan, mine.min_pan);
        }
    }
}

// Started from the tracker's own working directory, the demo leaves it alone.
TEST_F(RigDemo, NeverTouchesTheDirectoryItIsStartedFrom)
{
    QTemporaryDir tracker;
    ASSERT_NO_FATAL_FAILURE(write_file_at(tracker.path() + "/init.pkl", "the user's own settings"));
    ASSERT_NO_FATAL_FAILURE(write_file_at(tracker.path() + "/tracking.ui", "<ui>the user's form</ui>"));
    DemoRun demo(home.path());
    ASSERT_NO_FATAL_FAILURE(demo.start({}, tracker.path()));
    ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
    EXPECT_EQ(file_bytes_at(tracker.path() + "/init.pkl"), "the user's own settings");
    EXPECT_EQ(file_bytes_at(tracker.path() + "/tracking.ui"), "<ui>the user's form</ui>");
    EXPECT_EQ(QDir(tracker.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_TRUE(QFile::exists(demo.work + "/init.pkl"));
}

// An installed copy (PREFIX/bin) takes its files from PREFIX/share/zarvo-tracker.
TEST_F(RigDemo, InstalledCopyFindsItsFilesUnderShare)
{
    const QString prefix = home.path() + "/prefix";
    const QString share = prefix + "/share/zarvo-tracker";
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QFile::copy(ZARVO_TRACKER_DEMO_BIN, prefix + "/bin/zarvo-tracker-demo"));
    const QByteArray form = file_bytes_at(source_path("app/forms/tracking.ui")) + "<!-- installed -->\n";
    ASSERT_NO_FATAL_FAILURE(write_file_at(share + "/tracking.ui", form.toStdString()));
    ASSERT_TRUE(QFile::copy(source_path("data/haarcascade_frontalface_default.xml"),
                            share + "/haarcascade_frontalface_default.xml"));
    ASSERT_TRUE(QFile::copy(source_path("tests/data/astronaut_face.jpg"), share + "/astronaut_face.jpg"));

    DemoRun demo(home.path() + "/data");
    ASSERT_NO_FATAL_FAILURE(demo.start({}, home.path(), prefix + "/bin/zarvo-tracker-demo"));
    ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
    EXPECT_EQ(file_bytes_at(demo.work + "/tracking.ui"), form);
}

TEST_F(RigDemo, StandInEndsWhenTheDemoIsKilled)
{
    DemoRun demo(home.path());
    ASSERT_NO_FATAL_FAILURE(demo.start({}));
    ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
    // The demo's children: the stand-in.
    const qint64 parent = demo.process.processId();
    std::vector<qint64> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = file_bytes_at("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children.push_back(pid);
    }
    ASSERT_EQ(children.size(), 1u);
    demo.process.kill();
    demo.process.waitForFinished(5000);
    // Gone, or at most a zombie waiting to be reaped.
    const QString stat_file = "/proc/" + QString::number(children[0]) + "/stat";
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    auto alive = [&] {
        const QByteArray stat = file_bytes_at(stat_file);
        return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
    };
    while (alive() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive());
}

// --- Files in the working directory that are not the demo's to replace ------

void make_fifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
}

void make_link(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

bool is_link(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_fifo(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// `home` holds the user's own files; `work` is the demo's working directory.
using Arrange = std::function<void(const QString& home, const QString& work)>;

struct WorkFileCase {
    const char* name;
    Arrange arrange;
    bool starts;       // the demo comes up, or else it stops with status 2
    const char* says;  // on standard error
    Arrange check;     // afterwards
};
void PrintTo(const WorkFileCase& c, std::ostream* os) { *os << c.name; }

const QString kForm = "/tracking.ui";
const QString kCascade = "/haarcascade_frontalface_default.xml";

class RigDemoWorkFiles : public RigDemo, public ::testing::WithParamInterface<WorkFileCase> {};

// The demo puts fresh copies of its files in its working directory by
// replacing the names: a file of the user's that a name there leads to, by a
// symbolic or a hard link, is never written, and a name that is not a
// regular file is left as it is, as the tracker's launcher leaves it.
TEST_P(RigDemoWorkFiles, AreReplacedAsNamesNeverWrittenThrough)
{
    const WorkFileCase& c = GetParam();
    DemoRun demo(home.path() + "/data");
    ASSERT_TRUE(QDir().mkpath(demo.work));
    ASSERT_NO_FATAL_FAILURE(c.arrange(home.path(), demo.work));
    ASSERT_NO_FATAL_FAILURE(demo.start({}));
    if (c.starts) {
        ASSERT_TRUE(demo.wait_for("values updated")) << demo.log().toStdString();
        demo.process.kill();
        demo.finish(5000);
    } else {
        EXPECT_EQ(demo.finish(30000), 2) << demo.log().toStdString();
    }
    EXPECT_TRUE(demo.errors.contains(c.says)) << demo.log().toStdString();
    c.check(home.path(), demo.work);
}

const QByteArray kUsersText = "the user's own notes\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RigDemoWorkFiles,
    ::testing::Values(
        // As found: the user's form became the tracker's.
        WorkFileCase{"FormLinkedToTheUsersForm",
                     [](const QString& home, const QString& work) {
                         const QByteArray mine =
                             file_bytes_at(source_path("app/forms/tracking.ui")) + "<!-- the user's -->\n";
                         write_file_at(home + "/my form.ui", mine.toStdString());
                         make_link(home + "/my form.ui", work + kForm);
                     },
                     true, "tracking.ui is a symbolic link; leaving it as it is",
                     [](const QString& home, const QString& work) {
                         EXPECT_TRUE(is_link(work + kForm));
                         EXPECT_TRUE(file_bytes_at(home + "/my form.ui").endsWith("<!-- the user's -->\n"));
                     }},
        // As found: a text file became the face detector's data.
        WorkFileCase{"DetectorLinkedToTheUsersText",
                     [](const QString& home, const QString& work) {
                         write_file_at(home + "/notes.txt", kUsersText.toStdString());
                         make_link(home + "/notes.txt", work + kCascade);
                     },
                     true, "is a symbolic link; leaving it as it is",
                     [](const QString& home, const QString& work) {
                         EXPECT_TRUE(is_link(work + kCascade));
                         EXPECT_EQ(file_bytes_at(home + "/notes.txt"), kUsersText);
                     }},
        WorkFileCase{"FormHardLinkedToTheUsersFile",
                     [](const QString& home, const QString& work) {
                         write_file_at(home + "/notes.txt", kUsersText.toStdString());
                         ASSERT_EQ(::link(QFile::encodeName(home + "/notes.txt").constData(),
                                          QFile::encodeName(work + kForm).constData()),
                                   0);
                     },
                     true, "",
                     [](const QString& home, const QString& work) {
                         EXPECT_EQ(file_bytes_at(home + "/notes.txt"), kUsersText);
                         EXPECT_EQ(file_bytes_at(work + kForm), file_bytes_at(source_path("app/forms/tracking.ui")));
                     }},
        WorkFileCase{"FormLinkToNothing",
                     [](const QString& home, const QString& work) { make_link(home + "/gone/form.ui", work + kForm); },
                     false, "tracking.ui is a symbolic link to nothing",
                     [](const QString& home, const QString& work) {
                         EXPECT_TRUE(is_link(work + kForm));
                         EXPECT_FALSE(QFileInfo::exists(home + "/gone"));
                     }},
        WorkFileCase{"FormIsAFifo", [](const QString&, const QString& work) { make_fifo(work + kForm); }, false,
                     "not a regular file",
                     [](const QString&, const QString& work) { EXPECT_TRUE(is_fifo(work + kForm)); }},
        WorkFileCase{"DetectorIsAFifo", [](const QString&, const QString& work) { make_fifo(work + kCascade); }, true,
                     "haarcascade_frontalface_default.xml is not a regular file; leaving it as it is",
                     [](const QString&, const QString& work) { EXPECT_TRUE(is_fifo(work + kCascade)); }}),
    [](const ::testing::TestParamInfo<WorkFileCase>& info) { return std::string(info.param.name); });

// --- Where the working directory cannot be ---------------------------------

struct RefusalCase {
    const char* name;
    Arrange arrange;  // with `work` the working directory the demo would have
    std::vector<std::pair<const char*, const char*>> environment;  // a null value unsets
    const char* says;
    Arrange check;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RigDemoRefuses : public RigDemo, public ::testing::WithParamInterface<RefusalCase> {};

// No working directory of the user's own, or a settings file the demo cannot
// read: it stops before it starts anything, and says why.
TEST_P(RigDemoRefuses, WithTheReasonBeforeAnythingStarts)
{
    const RefusalCase& c = GetParam();
    DemoRun demo(home.path() + "/data");
    ASSERT_NO_FATAL_FAILURE(c.arrange(home.path(), demo.work));
    for (const auto& [name, value] : c.environment) {
        if (value)
            demo.env.insert(name, value);
        else
            demo.env.remove(name);
    }
    QTemporaryDir started_in, temp;
    // Its temporary directory, where it once fell back to a shared folder.
    demo.env.insert("TMPDIR", temp.path());
    ASSERT_NO_FATAL_FAILURE(demo.start({}, started_in.path()));
    EXPECT_EQ(demo.finish(20000), 2) << demo.log().toStdString();
    EXPECT_TRUE(demo.errors.startsWith("zarvo-tracker-demo: ")) << demo.log().toStdString();
    EXPECT_TRUE(demo.errors.contains(c.says)) << demo.log().toStdString();
    EXPECT_FALSE(demo.output.contains("stand-in is on")) << demo.log().toStdString();
    EXPECT_TRUE(QDir(started_in.path()).isEmpty());
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
    c.check(home.path(), demo.work);
}

const char kNoPlace[] = "neither XDG_DATA_HOME nor HOME is set to an absolute path";
void nothing(const QString&, const QString&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, RigDemoRefuses,
    ::testing::Values(
        RefusalCase{"NoHome", nothing, {{"HOME", nullptr}, {"XDG_DATA_HOME", nullptr}}, kNoPlace, nothing},
        RefusalCase{"EmptyHome", nothing, {{"HOME", ""}, {"XDG_DATA_HOME", ""}}, kNoPlace, nothing},
        RefusalCase{"RelativeHome", nothing, {{"HOME", "home"}, {"XDG_DATA_HOME", "data"}}, kNoPlace, nothing},
        // As found, this one said "File exists".
        RefusalCase{"WorkingDirectoryIsALinkToNothing",
                    [](const QString& home, const QString& work) {
                        ASSERT_TRUE(QDir().mkpath(QFileInfo(work).path()));
                        make_link(home + "/gone", work);
                    },
                    {},
                    "demo is a symbolic link to nothing; remove it or point it at a directory",
                    [](const QString& home, const QString&) { EXPECT_FALSE(QFileInfo::exists(home + "/gone")); }},
        RefusalCase{"ItsParentIsALinkToNothing",
                    [](const QString& home, const QString& work) {
                        ASSERT_TRUE(QDir().mkpath(home + "/data"));
                        make_link(home + "/gone", QFileInfo(work).path());
                    },
                    {},
                    "zarvo-tracker is a symbolic link to nothing",
                    [](const QString& home, const QString&) { EXPECT_FALSE(QFileInfo::exists(home + "/gone")); }},
        RefusalCase{"AFileIsInTheWay",
                    [](const QString&, const QString& work) {
                        ASSERT_TRUE(QDir().mkpath(QFileInfo(work).path()));
                        write_file_at(work, "a file");
                    },
                    {},
                    "is in the way of the working directory",
                    [](const QString&, const QString& work) { EXPECT_EQ(file_bytes_at(work), "a file"); }},
        // As found, this one said "cannot write .../init.pkl" and no more.
        RefusalCase{"SettingsFileIsAFifo",
                    [](const QString&, const QString& work) {
                        ASSERT_TRUE(QDir().mkpath(work));
                        make_fifo(work + "/init.pkl");
                    },
                    {},
                    "init.pkl: not a regular file",
                    [](const QString&, const QString& work) { EXPECT_TRUE(is_fifo(work + "/init.pkl")); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// An id no account or group has, above those of real users.
uid_t unused_id(uid_t from)
{
    for (uid_t id = from;; ++id)
        if (!::getpwuid(id) && !::getgrgid(id))
            return id;
}

// As found: with HOME unset, the demo used /tmp/zarvo-tracker-demo-<uid>, and
// another user who made that folder first, with tracking.ui leading to the
// victim's .bashrc, got the victim's .bashrc replaced. Run as two users of
// no account (so it needs root), the victim's file stays as it is.
TEST_F(RigDemo, AnotherUsersFolderWithoutHomeIsNeverUsed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "taking on other user ids needs root";
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    const uid_t attacker = unused_id(61000);
    const uid_t victim = unused_id(attacker + 1);
    auto as = [&](uid_t id) {
        return QStringList{"--reuid=" + QString::number(id), "--regid=" + QString::number(id), "--clear-groups"};
    };
    const QString victims_home = home.path() + "/victim";
    const QString bashrc = victims_home + "/.bashrc";
    ASSERT_TRUE(QDir().mkpath(victims_home));
    ASSERT_NO_FATAL_FAILURE(write_file_at(bashrc, "export PS1='mine'\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    ASSERT_EQ(::chown(QFile::encodeName(victims_home).constData(), victim, victim), 0);
    ASSERT_EQ(::chown(QFile::encodeName(bashrc).constData(), victim, victim), 0);

    const QString shared = QDir::tempPath() + "/zarvo-tracker-demo-" + QString::number(victim);
    QDir(shared).removeRecursively();
    const QString trap_dir = shared + "/zarvo-tracker/demo";
    QProcess prepare;
    prepare.start(setpriv, as(attacker) + QStringList{"sh", "-c",
                                                      "mkdir -p \"$1\" && ln -s \"$2\" \"$1/tracking.ui\" && "
                                                      "ln -s \"$2\" \"$1/haarcascade_frontalface_default.xml\"",
                                                      "sh", trap_dir, bashrc});
    ASSERT_TRUE(prepare.waitForFinished(10000));
    ASSERT_EQ(prepare.exitCode(), 0) << prepare.readAllStandardError().toStdString();

    // The build and source trees may lie where the victim cannot go: it
    // runs a copy of the demo laid out as installed, its files beside it.
    zarvo_test::ReachableCopy copy;
    ASSERT_TRUE(copy.ready());
    const QString demo_bin = copy.copy(ZARVO_TRACKER_DEMO_BIN, "bin/zarvo-tracker-demo");
    ASSERT_FALSE(demo_bin.isEmpty());
    const QString share = QDir::cleanPath("bin/" ZARVO_SHARE_FROM_BIN);
    for (const auto& [name, from] :
         {std::pair<const char*, const char*>{"tracking.ui", "app/forms/tracking.ui"},
          {"haarcascade_frontalface_default.xml", "data/haarcascade_frontalface_default.xml"},
          {"astronaut_face.jpg", "tests/data/astronaut_face.jpg"}})
        ASSERT_FALSE(copy.copy(source_path(from), share + "/" + name).isEmpty()) << name;

    DemoRun demo(home.path() + "/data");
    demo.env.remove("HOME");
    demo.env.remove("XDG_DATA_HOME");
    ASSERT_NO_FATAL_FAILURE(demo.start(as(victim) + QStringList{demo_bin}, QDir::tempPath(), setpriv));
    EXPECT_EQ(demo.finish(20000), 2) << demo.log().toStdString();
    EXPECT_TRUE(demo.errors.contains(kNoPlace)) << demo.log().toStdString();
    EXPECT_EQ(file_bytes_at(bashrc), "export PS1='mine'\n");
    QDir(shared).removeRecursively();
}

struct OptionCase {
    const char* name;
    QStringList args;
    const char* says;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class RigDemoOptions : public RigDemo, public ::testing::WithParamInterface<OptionCase> {};

// Bad options stop the demo before it starts anything, with one plain line.
TEST_P(RigDemoOptions, AreRefusedBeforeAnythingStarts)
{
    const OptionCase& c = GetParam();
    DemoRun demo(home.path());
    ASSERT_NO_FATAL_FAILURE(demo.start(c.args));
    EXPECT_EQ(demo.finish(20000), 2);
    EXPECT_TRUE(demo.errors.startsWith("zarvo-tracker-demo: ")) << demo.log().toStdString();
    EXPECT_TRUE(demo.errors.contains(c.says)) << demo.log().toStdString();
    EXPECT_FALSE(QDir(demo.work).exists());
}

INSTANTIATE_TEST_SUITE_P(Cases, RigDemoOptions,
                         ::testing::Values(OptionCase{"UnknownPath", {"--path", "nowhere"}, "--path is one of still"},
                                           OptionCase{"UnknownResolution", {"--resolution", "800x600"}, "800x600"},
                                           OptionCase{"FieldOfViewTooNarrow", {"--fov", "5"}, "--fov wants a number"},
                                           OptionCase{"NoiseNotANumber", {"--noise", "lots"}, "--noise wants a number"},
                                           OptionCase{"UnknownBoard", {"--board", "uno"}, "--board is sim or emu"},
                                           OptionCase{"MissingValue", {"--fps"}, "--fps needs a value"},
                                           OptionCase{"NegativeDelay", {"--delay", "-5"}, "--delay wants a number"},
                                           OptionCase{"LagNotANumber", {"--servo-lag", "slow"}, "--servo-lag wants"},
                                           OptionCase{"JitterTooLarge", {"--jitter", "500"}, "--jitter wants"},
                                           OptionCase{
                                               "UnknownOption", {"--frobnicate"}, "unknown option --frobnicate"}),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(RigDemo, HelpListsTheOptions)
{
    DemoRun demo(home.path());
    ASSERT_NO_FATAL_FAILURE(demo.start({"--help"}));
    EXPECT_EQ(demo.finish(20000), 0);
    for (const char* option : {"--board", "--path", "--reverse-pan", "--reverse-tilt", "--swap-servos", "--blank-wall",
                               "--fov", "--resolution", "--noise", "--fps", "--ideal", "--delay", "--servo-lag",
                               "--servo-speed", "--jitter", "--screenshot"})
        EXPECT_TRUE(demo.output.contains(option)) << option;
    EXPECT_FALSE(QDir(demo.work).exists());
}

}  // namespace
