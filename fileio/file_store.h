// SPDX-License-Identifier: GPL-3.0-or-later
// The program's files in its working directory (the settings file, the form,
// the face detector's data): read and replaced only when they are regular
// files. A symbolic link to a regular file is followed; a FIFO, a device node
// or a directory is never opened for its contents, so nothing ever waits on
// one and no device is overwritten. POSIX only, no Qt.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fileio {

// What reading a file gave.
struct FileRead {
    bool ok = false;
    std::string bytes;  // the file's first bytes, at most the number asked for
    bool cut = false;   // the file holds more than that
    std::string error;  // when not ok, why: "No such file or directory", "not a regular file", ...
};

// Reads at most `max_bytes` from the start of `path` when it is a regular
// file. Never blocks on a FIFO and never opens a device node.
FileRead read_regular_file(const std::string& path, std::size_t max_bytes);

// Replaces the contents of `path` with `bytes` so that the old contents stay
// whole until the new ones are complete and on disk: they are written to a
// new file beside it (flushed and synced), which then takes its place. The
// new file keeps the old one's owner, group and permission bits. A symbolic
// link is followed and its target replaced; the link stays. Where the
// directory cannot take a new file but the old file is writable, or its
// owner cannot be kept, the file is rewritten in place instead (space for
// the new length is reserved first, then it is written, cut to length and
// synced). A path that exists but is not a regular file, or a regular file
// that may not be written, is refused and left as it is.
// False, with the reason in `error`, when the new contents are not all saved.
bool replace_file(const std::string& path, std::string_view bytes, std::string* error);

// Keeps a copy of the regular file `path` under a name of its own: `copy_path`
// when nothing goes by that name, else the first of `copy_path`.2,
// `copy_path`.3, ... that is free. No file is ever replaced, so no copy kept
// earlier is lost. The copy is complete before it takes its name (it is made
// as replace_file makes a new file, its leftover named after `copy_path`) and
// takes the owner, group and permission bits of `path` where it can. A file
// larger than `max_bytes` is not copied. True when the copy is complete, with
// its name in `kept_as`, or when `path` does not exist (nothing to keep, and
// `kept_as` is left empty).
bool keep_copy(const std::string& path, const std::string& copy_path, std::size_t max_bytes, std::string* kept_as,
               std::string* error);

// Removes what saves of `path` left behind when their process was killed
// before the new file took its place: the files named `.<name>.<pid>.<n>`
// beside the end of its chain of links, `<name>` being the last part of that
// path, `<pid>` a process that no longer runs (or this one: call it only
// while none of its own saves is under way) and `<n>` a count. Only regular
// files of exactly that name go, links never followed; a file of a process
// that runs (another program saving right now) stays.
void remove_stale_temporaries(const std::string& path);

// A folder held for saving the settings in it, so that two programs started
// in one folder do not silently overwrite each other's saves. The hold is the
// operating system's advisory lock on the folder itself (flock): it adds no
// file, and it ends with its process however that ends, so a program that was
// killed never blocks the next. Claims by one process on one folder share
// one hold, which is let go when the last of them is dropped. Programs this
// one starts do not inherit it (a child forked without a new program does).
// One thread.
class FolderHold;

struct FolderClaim {
    std::shared_ptr<FolderHold> hold;  // this process holds the folder
    bool held_elsewhere = false;       // another process holds it
    long holder = 0;                   // that process's id where the system names it, else 0
    std::string error;                 // neither: why the folder takes no lock (then nothing guards it)
};

// Claims the folder `dir` names ("" for the current one).
FolderClaim claim_folder(const std::string& dir);

// Whether `hold` is on the folder `dir` names now (the current one for "").
bool holds_folder(const FolderHold& hold, const std::string& dir);

}  // namespace fileio
