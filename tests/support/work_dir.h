// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch working directories for the tracker, files of the source tree,
// and files read and written whole.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zarvo_test {

// A file or folder of the source tree.
QString source_path(const char* relative);

// A file's bytes (none when it cannot be read), and writing them, failing
// the test when the file cannot be written whole.
QByteArray file_bytes_at(const QString& path);
void write_file_at(const QString& path, const std::string& bytes);

// A temporary directory prepared as the tracker's working directory: the
// form copied in, and the face detector's data if asked. It is the current
// directory for its lifetime and is removed with everything in it.
class WorkDir {
public:
    explicit WorkDir(bool with_cascade = false);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    // Whether it was made, filled and entered.
    bool ready() const { return ready_; }
    QString path() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.path() + "/" + name; }

private:
    QTemporaryDir dir_;
    QString previous_;
    bool ready_ = false;
};

}  // namespace zarvo_test
