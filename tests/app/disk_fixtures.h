// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces of the tests of the working directory's files on real file
// systems: a small tmpfs to fill up, the names in a directory, a current
// directory for a while, and the panel's status line.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/App.h"

namespace zarvo_test {

// Every name in a directory, hidden ones included, sorted.
inline QStringList names_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The panel's sign of a failed apply, if the window made one.
inline QLabel* status_label(const App& app) { return app.findChild<QLabel*>(QStringLiteral("SettingsStatus")); }
inline bool status_shown(const App& app)
{
    const QLabel* label = status_label(app);
    return label && label->isVisibleTo(&app) && !label->text().isEmpty();
}
inline QString panel_status_text(const App& app)
{
    const QLabel* label = status_label(app);
    return label ? label->text() + " | " + label->toolTip() : QString();
}

// Makes `dir` the current directory for its lifetime.
class InDirectory {
public:
    explicit InDirectory(const QString& dir) : previous_(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(dir)) << dir.toStdString();
    }
    ~InDirectory() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

// A small tmpfs of its own, mounted by the test (root only).
class SmallTmpfs {
public:
    SmallTmpfs(const QString& where, int kilobytes) : where_(where.toStdString())
    {
        QDir().mkpath(where);
        if (::geteuid() != 0) {
            refused_ = "mounting a file system needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        if (::mount("zarvo-test", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            refused_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& refused() const { return refused_; }

private:
    std::string where_;
    std::string refused_;
    bool mounted_ = false;
};

// Fills the file system holding `dir` with one file, `ballast`, until it
// takes no more.
inline void fill_up(const QString& dir)
{
    const int fd = ::open((dir + "/ballast").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    int last_error = 0;
    for (std::size_t size : {block.size(), std::size_t{1}}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), size);
            if (n < static_cast<ssize_t>(size)) {
                last_error = errno;
                break;
            }
        }
    }
    ::close(fd);
    ASSERT_EQ(last_error, ENOSPC);
}

}  // namespace zarvo_test
