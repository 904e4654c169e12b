// SPDX-License-Identifier: GPL-3.0-or-later
// A file of the program's, guarded against lost updates and kept aside when
// it does not read.
#include "fileio/saved_file.h"

#include <utility>

namespace fileio {

SavedFile::SavedFile(std::string path, std::size_t max_bytes, std::function<bool(const FileRead&)> reads)
    : path_(std::move(path)), max_bytes_(max_bytes), reads_(std::move(reads))
{}

FileRead SavedFile::load()
{
    FileRead file = read_regular_file(path_, max_bytes_);
    seen_.reset();
    if (file.ok)
        seen_ = file.bytes;
    refused_.reset();
    return file;
}

SavedFile::Saved SavedFile::save(std::string_view bytes)
{
    Saved saved;
    kept_as_.clear();
    // Something that is not a regular file, or that cannot be read, is left
    // to the replace below, which refuses what it must.
    const FileRead now = read_regular_file(path_, max_bytes_);
    if (now.ok && !now.bytes.empty()) {
        // An empty file, or none, holds nothing that a save could lose.
        if (!seen_ || *seen_ != now.bytes) {
            if (!refused_ || *refused_ != now.bytes) {
                refused_ = now.bytes;
                saved.outcome = Outcome::ChangedElsewhere;
                return saved;
            }
        }
        if (!reads_(now) && !keep_copy(path_, copy_name(path_), max_bytes_, &kept_as_, &saved.error)) {
            saved.outcome = Outcome::NotKept;
            return saved;
        }
    }
    if (!replace_file(path_, bytes, &saved.error)) {
        saved.outcome = Outcome::NotWritten;
        // A rewrite in place that failed part-way leaves its own bytes: not
        // another program's change to guard at the next save.
        const FileRead after = read_regular_file(path_, max_bytes_);
        if (after.ok && after.bytes != now.bytes)
            seen_ = after.bytes;
        return saved;
    }
    seen_ = std::string(bytes);
    refused_.reset();
    return saved;
}

}  // namespace fileio
