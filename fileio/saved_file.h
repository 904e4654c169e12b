// SPDX-License-Identifier: GPL-3.0-or-later
// One of the program's files in its working folder (init.pkl, tracking.conf):
// read once at start, replaced whole by each save, with two guards. A save
// never overwrites what another program (or a person with an editor) wrote
// there since this program last read or wrote the file, until a second save
// confirms it; and a file that is not one of its kind is kept aside, under a
// name no earlier copy has, before anything replaces it. POSIX, no Qt.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fileio/file_store.h"

namespace fileio {

class SavedFile {
public:
    // `reads` tells whether what was read of the file (at most `max_bytes`
    // of it) is a file of this kind; one larger than `max_bytes` is never
    // copied.
    SavedFile(std::string path, std::size_t max_bytes, std::function<bool(const FileRead&)> reads);

    // Reads the file (at most max_bytes of it, as read_regular_file does)
    // and takes what it holds as what this program last saw of it.
    FileRead load();

    enum class Outcome {
        Written,           // the file holds the bytes
        ChangedElsewhere,  // left as it is: it changed since this program last saw it
        NotKept,           // left as it is: it does not read, and no copy of it could be made
        NotWritten,        // the save failed; the old file is whole
    };
    struct Saved {
        Outcome outcome = Outcome::Written;
        std::string error;  // NotKept, NotWritten: why
    };
    // Replaces the file with `bytes`. A file that changed since it was last
    // seen is left alone; a save that then finds it just as it was at that
    // refusal replaces it (the user, told, asked again). A file that is
    // neither empty nor of its kind is copied aside first (keep_copy, under
    // copy_name(path())), and is not replaced when that copy cannot be made.
    Saved save(std::string_view bytes);

    const std::string& path() const { return path_; }
    // Where the last save kept a copy of a file that did not read; empty
    // when it kept none.
    const std::string& kept_as() const { return kept_as_; }
    // Where the first copy of a file `path` that does not read goes; later
    // ones are numbered after it.
    static std::string copy_name(const std::string& path) { return path + ".unreadable"; }

private:
    std::string path_;
    std::size_t max_bytes_;
    std::function<bool(const FileRead&)> reads_;
    // What the file held when this program last read or wrote it; nothing
    // when it was not there (or not a regular file).
    std::optional<std::string> seen_;
    // What it held when a save last refused to overwrite it.
    std::optional<std::string> refused_;
    std::string kept_as_;
};

}  // namespace fileio
