// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch working directories for the tracker, files of the source tree,
// and files read and written whole.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zarvo_test {

// A file or folder of the source tree; under ZARVO_TEST_SOURCE_DIR instead
// when that is set (a test run as another user, from a copy it can reach).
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

// A folder that other users can reach, in the temporary folder, removed with
// everything in it when this goes: a test that runs a step as another user
// copies what that step needs into it, for the build and source trees may
// lie where that user cannot go (a clone in a home of mode 0700).
class ReachableCopy {
public:
    ReachableCopy();
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    bool ready() const { return ready_; }
    QString path() const { return dir_.path(); }
    // Copies the file `from` to `relative` under it, the folders on the
    // way made as needed, readable by all (and runnable, as a program was);
    // its path there, or an empty text when it could not be copied.
    QString copy(const QString& from, const QString& relative);
    // The source tree's file `relative` under "src/", for source_path in a
    // run with ZARVO_TEST_SOURCE_DIR set to source_dir().
    QString copy_source(const char* relative);
    QString source_dir() const { return path() + "/src"; }

private:
    QTemporaryDir dir_;
    bool ready_ = false;
};

}  // namespace zarvo_test
