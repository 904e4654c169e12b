// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and replacing the program's files: regular files only, and never
// waiting on anything that is not one.
#include "fileio/file_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fileio {

namespace {

const char* const kNotRegular = "not a regular file";

std::string reason(int error_number) { return std::strerror(error_number); }

// Owns an open descriptor; closes it on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes it now; false when the close itself reports an error (a write
    // that failed late, on a network file system for one).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Opens `path` (following symbolic links) when it is a regular file. The
// type is checked before the open, so no device node is ever opened (opening
// a serial port resets the board behind it), and again on the open
// descriptor; O_NONBLOCK makes the open itself return at once should a FIFO
// have taken the file's place in between.
int open_regular(const std::string& path, int access, struct stat* st, std::string* error)
{
    if (::stat(path.c_str(), st) != 0) {
        *error = reason(errno);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = kNotRegular;
        return -1;
    }
    Descriptor fd(::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        *error = reason(errno);
        return -1;
    }
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
        *error = kNotRegular;
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

// The new contents of a file: bytes in memory, or all of an open regular file
// (no more than `max` bytes of it).
struct Source {
    std::string_view bytes;
    int fd = -1;
    off_t size = 0;  // expected length, to reserve space for
    std::size_t max = std::numeric_limits<std::size_t>::max();
};

std::string larger_than(std::size_t max) { return "larger than " + std::to_string(max) + " bytes"; }

bool write_at(int fd, const char* data, std::size_t size, off_t offset, std::string* error)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = reason(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Writes all of `source` into `fd` from its start; its length in *length.
bool write_source(int fd, const Source& source, off_t* length, std::string* error)
{
    if (source.fd < 0) {
        *length = static_cast<off_t>(source.bytes.size());
        return write_at(fd, source.bytes.data(), source.bytes.size(), 0, error);
    }
    char buffer[64 * 1024];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(source.fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = reason(errno);
            return false;
        }
        if (n == 0)
            break;
        // It grew since it was measured.
        if (static_cast<std::size_t>(offset + n) > source.max) {
            *error = larger_than(source.max);
            return false;
        }
        if (!write_at(fd, buffer, static_cast<std::size_t>(n), offset, error))
            return false;
        offset += n;
    }
    *length = offset;
    return true;
}

// The directory part of a path, with its slash ("" for a bare name).
std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a write to `path` lands: the end of its chain of symbolic links,
// which need not exist yet.
bool resolve_links(const std::string& path, std::string* target, std::string* error)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = reason(errno);
                return false;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode))
            break;
        std::string link(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
            if (n < 0) {
                *error = reason(errno);
                return false;
            }
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        current = (!link.empty() && link[0] == '/') ? link : directory_of(current) + link;
        if (hops == 40) {
            *error = reason(ELOOP);
            return false;
        }
    }
    *target = current;
    return true;
}

// A new, empty file beside `target`, named after it; -1 with *error_number
// when the directory takes none. It gets the usual mode of a new file.
int create_beside(const std::string& target, std::string* temp_path, int* error_number)
{
    static unsigned long counter = 0;
    const std::string directory = directory_of(target);
    const std::string stem = directory + "." + target.substr(directory.size()) + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + std::to_string(++counter);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            *error_number = errno;
            return -1;
        }
    }
    *error_number = EEXIST;
    return -1;
}

void sync_directory_of(const std::string& path)
{
    const std::string directory = directory_of(path);
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename is done; a directory that cannot be synced is not worth a
    // failure the user would read as "nothing saved".
    ::fsync(fd);
    ::close(fd);
}

// Writes the new contents over the old ones in the same file. Space for a
// longer file is claimed first, so a full disk leaves the old bytes whole.
bool rewrite_in_place(const std::string& target, const Source& source, std::string* error)
{
    struct stat st;
    Descriptor fd(open_regular(target, O_WRONLY, &st, error));
    if (!fd.valid())
        return false;
    if (source.size > st.st_size) {
        const int status = ::posix_fallocate(fd.get(), 0, source.size);
        // Where the file system cannot reserve space (or the call itself is
        // missing) the writes below still report a full disk.
        if (status == ENOSPC || status == EFBIG || status == EDQUOT) {
            *error = reason(status);
            return false;
        }
    }
    off_t length = 0;
    if (!write_source(fd.get(), source, &length, error))
        return false;
    if (::ftruncate(fd.get(), length) != 0 || ::fsync(fd.get()) != 0 || !fd.close()) {
        *error = reason(errno);
        return false;
    }
    return true;
}

enum class Outcome { Done, Failed, InPlace };

// Fills the new file `fd`, synced and closed once complete. It takes the
// owner, group and mode of `like` when there is one; when the owner cannot be
// given and `owner_required`, the caller writes in place instead.
Outcome fill_new_file(Descriptor& fd, const Source& source, const struct stat* like, bool owner_required,
                      std::string* error)
{
    if (like) {
        struct stat now;
        if (::fstat(fd.get(), &now) != 0) {
            *error = reason(errno);
            return Outcome::Failed;
        }
        if ((now.st_uid != like->st_uid || now.st_gid != like->st_gid) &&
            ::fchown(fd.get(), like->st_uid, like->st_gid) != 0 && owner_required)
            return Outcome::InPlace;
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd.get(), like->st_mode & 07777) != 0) {
            *error = reason(errno);
            return Outcome::Failed;
        }
    }
    off_t length = 0;
    if (!write_source(fd.get(), source, &length, error))
        return Outcome::Failed;
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        *error = reason(errno);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool replace_with(const std::string& path, const Source& source, const struct stat* like, bool owner_required,
                  std::string* error)
{
    std::string target;
    if (!resolve_links(path, &target, error))
        return false;
    struct stat old;
    bool exists = true;
    if (::lstat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) {
            *error = reason(errno);
            return false;
        }
        exists = false;
    } else if (!S_ISREG(old.st_mode)) {
        *error = kNotRegular;
        return false;
    }
    // A file its user made read-only stays as it is, although the directory
    // would let a new one take its place.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        *error = reason(errno);
        return false;
    }
    if (!like && exists)
        like = &old;

    std::string temp;
    int create_error = 0;
    Descriptor fd(create_beside(target, &temp, &create_error));
    if (!fd.valid()) {
        if (exists && (create_error == EACCES || create_error == EPERM || create_error == EROFS))
            return rewrite_in_place(target, source, error);
        *error = reason(create_error);
        return false;
    }
    Outcome outcome = fill_new_file(fd, source, like, owner_required, error);
    if (outcome == Outcome::Done && ::rename(temp.c_str(), target.c_str()) != 0) {
        *error = reason(errno);
        outcome = Outcome::Failed;
    }
    if (outcome == Outcome::Done) {
        sync_directory_of(target);
        return true;
    }
    ::unlink(temp.c_str());
    return outcome == Outcome::InPlace && rewrite_in_place(target, source, error);
}

// Gives the complete file `temp` the name `name` unless something goes by
// that name already (then false with EEXIST in *error_number). Where the
// file system cannot rename without replacing, a second link is made and the
// first removed; where it has no links either, the name is checked first.
bool take_free_name(const std::string& temp, const std::string& name, int* error_number)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *error_number = errno;
        return false;
    }
    if (::link(temp.c_str(), name.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
        *error_number = errno;
        return false;
    }
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) {
        *error_number = errno == ENOENT ? EEXIST : errno;
        return false;
    }
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        *error_number = errno;
        return false;
    }
    return true;
}

// How many copies of one file are kept at most: far more than anyone keeps,
// and a bound on the search for a free name.
constexpr int kMaxCopies = 1000;

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t max_bytes)
{
    FileRead result;
    struct stat st;
    Descriptor fd(open_regular(path, O_RDONLY, &st, &result.error));
    if (!fd.valid())
        return result;
    char buffer[64 * 1024];
    while (result.bytes.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_bytes - result.bytes.size());
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = reason(errno);
            result.bytes.clear();
            return result;
        }
        if (n == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // One byte more tells a file of exactly that size from a longer one.
    char more = 0;
    ssize_t n = 0;
    do
        n = ::read(fd.get(), &more, 1);
    while (n < 0 && errno == EINTR);
    result.cut = n > 0;
    result.ok = true;
    return result;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string* error)
{
    Source source;
    source.bytes = bytes;
    source.size = static_cast<off_t>(bytes.size());
    return replace_with(path, source, nullptr, /*owner_required=*/true, error);
}

bool keep_copy(const std::string& path, const std::string& copy_path, std::size_t max_bytes, std::string* kept_as,
               std::string* error)
{
    kept_as->clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    Descriptor fd(open_regular(path, O_RDONLY, &st, error));
    if (!fd.valid())
        return false;
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        *error = larger_than(max_bytes);
        return false;
    }
    Source source;
    source.fd = fd.get();
    source.size = st.st_size;
    source.max = max_bytes;

    std::string temp;
    int error_number = 0;
    Descriptor copy(create_beside(copy_path, &temp, &error_number));
    if (!copy.valid()) {
        *error = reason(error_number);
        return false;
    }
    if (fill_new_file(copy, source, &st, /*owner_required=*/false, error) != Outcome::Done) {
        ::unlink(temp.c_str());
        return false;
    }
    for (int n = 1; n <= kMaxCopies; ++n) {
        const std::string name = n == 1 ? copy_path : copy_path + "." + std::to_string(n);
        if (take_free_name(temp, name, &error_number)) {
            sync_directory_of(name);
            *kept_as = name;
            return true;
        }
        if (error_number != EEXIST)
            break;
    }
    ::unlink(temp.c_str());
    *error = error_number == EEXIST ? std::to_string(kMaxCopies) + " copies are kept already" : reason(error_number);
    return false;
}

namespace {

// Digits as std::to_string writes a positive number: no sign, no leading zero.
bool positive_decimal(const std::string& text)
{
    return !text.empty() && text[0] != '0' &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process whose save of `name` made the file `entry` (create_beside's
// `.<name>.<pid>.<n>`); 0 when `entry` is no such file.
pid_t temporary_owner(const std::string& entry, const std::string& name)
{
    const std::string stem = "." + name + ".";
    if (entry.size() <= stem.size() || entry.compare(0, stem.size(), stem) != 0)
        return 0;
    const std::string rest = entry.substr(stem.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos)
        return 0;
    const std::string pid = rest.substr(0, dot);
    if (!positive_decimal(pid) || !positive_decimal(rest.substr(dot + 1)) || pid.size() > 10)
        return 0;
    const long long value = std::stoll(pid);
    return value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(value) : 0;
}

// A process that no longer runs. This one counts as gone: its own leftovers
// are those of an earlier run that had the same id, as in a container.
bool process_gone(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

}  // namespace

void remove_stale_temporaries(const std::string& path)
{
    std::string target, error;
    if (!resolve_links(path, &target, &error))
        return;
    const std::string directory = directory_of(target);
    const std::string name = target.substr(directory.size());
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t owner = temporary_owner(entry->d_name, name);
        if (owner > 0 && process_gone(owner))
            stale.emplace_back(entry->d_name);
    }
    // Named from the folder itself, so a folder renamed meanwhile changes
    // nothing; a link of such a name is left, never followed.
    for (const std::string& entry : stale) {
        struct stat st;
        if (::fstatat(::dirfd(listing), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(listing), entry.c_str(), 0);
    }
    ::closedir(listing);
}

// The lock on one folder, held through an open descriptor of the folder.
class FolderHold {
public:
    FolderHold(int fd, const struct stat& folder) : fd_(fd), device_(folder.st_dev), inode_(folder.st_ino) {}
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    bool is(const struct stat& folder) const { return folder.st_dev == device_ && folder.st_ino == inode_; }
    std::pair<dev_t, ino_t> key() const { return {device_, inode_}; }

private:
    int fd_;
    dev_t device_;
    ino_t inode_;
};

namespace {

// The holds of this process, by folder. A lock of flock belongs to one open
// descriptor, so a second claim on a folder this process holds must share
// the first one's hold rather than lock anew (which it would find taken).
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FolderHold>>& holds_of_this_process()
{
    // Never destroyed: a hold may go only at the process's exit.
    static auto* holds = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FolderHold>>;
    return *holds;
}

// The process holding the flock lock on `folder`, from the system's table
// of locks; 0 when the table does not name it (another pid namespace, no
// /proc).
long flock_holder(const struct stat& folder)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; a lock still
        // waiting has "->" in place of FLOCK.
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK")
            continue;
        unsigned int major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) == 3 &&
            major_number == major(folder.st_dev) && minor_number == minor(folder.st_dev) && inode == folder.st_ino)
            return pid;
    }
    return 0;
}

}  // namespace

FolderHold::~FolderHold()
{
    auto& holds = holds_of_this_process();
    const auto known = holds.find(key());
    if (known != holds.end() && known->second.expired())
        holds.erase(known);
    ::close(fd_);
}

FolderClaim claim_folder(const std::string& dir)
{
    FolderClaim claim;
    Descriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder;
    if (!fd.valid() || ::fstat(fd.get(), &folder) != 0) {
        claim.error = reason(errno);
        return claim;
    }
    auto& holds = holds_of_this_process();
    const auto known = holds.find({folder.st_dev, folder.st_ino});
    if (known != holds.end()) {
        claim.hold = known->second.lock();
        if (claim.hold)
            return claim;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            claim.held_elsewhere = true;
            claim.holder = flock_holder(folder);
        } else {
            // NFS, for one, may lock no folder opened for reading.
            claim.error = reason(errno);
        }
        return claim;
    }
    claim.hold = std::make_shared<FolderHold>(fd.release(), folder);
    holds[claim.hold->key()] = claim.hold;
    return claim;
}

bool holds_folder(const FolderHold& hold, const std::string& dir)
{
    struct stat folder;
    return ::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 && hold.is(folder);
}

}  // namespace fileio
