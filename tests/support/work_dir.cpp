// SPDX-License-Identifier: GPL-3.0-or-later
#include "work_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zarvo_test {

QString source_path(const char* relative)
{
    // A set but empty ZARVO_TEST_SOURCE_DIR counts as unset, so the build's source directory is
    // used; the result is the base joined to `relative` with "/", unnormalised.
    const QString copy = qEnvironmentVariable("ZARVO_TEST_SOURCE_DIR");
    return (copy.isEmpty() ? QString::fromUtf8(ZARVO_SOURCE_DIR) : copy) + "/" + relative;
}

QByteArray file_bytes_at(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file_at(const QString& path, const std::string& bytes)
{
    QFile file(path);
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

WorkDir::WorkDir(bool with_cascade) : previous_(QDir::currentPath())
{
    EXPECT_TRUE(dir_.isValid());
    // Each step's result is taken before `&& ready_`, so a failed earlier step still lets every
    // later copy and the directory change run.
    ready_ = dir_.isValid() && QFile::copy(source_path("app/forms/tracking.ui"), path("tracking.ui"));
    if (with_cascade)
        ready_ = QFile::copy(source_path("data/haarcascade_frontalface_default.xml"),
                             path("haarcascade_frontalface_default.xml")) &&
                 ready_;
    // Entered last, after the copies, which use absolute paths into dir_.
    ready_ = QDir::setCurrent(dir_.path()) && ready_;
}

// Runs before dir_ is destroyed, so the old directory is current again when the temporary one is
// removed.
WorkDir::~WorkDir() { QDir::setCurrent(previous_); }

namespace {
// Mode 0755: everyone may list and enter, only the owner may write.
constexpr QFile::Permissions kOpenToAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
}  // namespace

ReachableCopy::ReachableCopy() { ready_ = dir_.isValid() && QFile::setPermissions(dir_.path(), kOpenToAll); }

QString ReachableCopy::copy(const QString& from, const QString& relative)
{
    const QString to = path() + "/" + relative;
    // Each folder on the way, open to all.
    QString folder = path();
    // Only the folder part of `relative` is walked, so "src/app/forms/tracking.ui" makes "src",
    // then "src/app", then "src/app/forms", each opened to all.
    for (const QString& part : QFileInfo(relative).path().split('/', Qt::SkipEmptyParts)) {
        if (part == ".")
            continue;
        folder += "/" + part;
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, kOpenToAll))
            return QString();
    }
    // QFile::copy does not overwrite, so a copy made earlier under the same name is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return QString();
    // Mode 0644, or 0755 when the source file is executable.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (QFileInfo(from).isExecutable())
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return QFile::setPermissions(to, permissions) ? to : QString();
}

QString ReachableCopy::copy_source(const char* relative)
{
    // Reads straight from ZARVO_SOURCE_DIR, not through source_path, so a set
    // ZARVO_TEST_SOURCE_DIR does not change where this copies from.
    return copy(QString::fromUtf8(ZARVO_SOURCE_DIR) + "/" + relative, QString("src/") + relative);
}

}  // namespace zarvo_test
