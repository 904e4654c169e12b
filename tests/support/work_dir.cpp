// SPDX-License-Identifier: GPL-3.0-or-later
#include "work_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace zarvo_test {

QString source_path(const char* relative) { return QString::fromUtf8(ZARVO_SOURCE_DIR) + "/" + relative; }

QByteArray file_bytes_at(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file_at(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

WorkDir::WorkDir(bool with_cascade) : previous_(QDir::currentPath())
{
    EXPECT_TRUE(dir_.isValid());
    ready_ = dir_.isValid() && QFile::copy(source_path("app/forms/tracking.ui"), path("tracking.ui"));
    if (with_cascade)
        ready_ = QFile::copy(source_path("data/haarcascade_frontalface_default.xml"),
                             path("haarcascade_frontalface_default.xml")) &&
                 ready_;
    ready_ = QDir::setCurrent(dir_.path()) && ready_;
}

WorkDir::~WorkDir() { QDir::setCurrent(previous_); }

}  // namespace zarvo_test
