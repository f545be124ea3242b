/*
 * Reads, appends to and atomically replaces files on POSIX systems, and answers questions about
 * paths and access modes. A replacement is written to a temporary file beside the target, synced,
 * and then renamed over it, so a failure leaves the old content in place. ReplacementFile spreads
 * those steps over open, write and commit, with discard as the cleanup for every unfinished state.
 * Descriptors, FIFOs and character devices cannot be renamed over, so it writes them straight
 * through the same handle_. Failures come back as a FileStatus, with the system's message in
 * detail.
 */
#include "platform/fs.hpp"

#include "platform/signals.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.hpp"

#include <algorithm>
#include <filesystem>
#include <random>

namespace platform {
namespace {

// ENOENT counts as a missing directory because the callers that create files get it when a parent
// is absent. read_file handles its own ENOENT first, as not_found.
FileStatus status_from_errno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return FileStatus::missing_directory;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileStatus::permission_denied;
    case EISDIR:
        return FileStatus::is_directory;
    default:
        return FileStatus::other;
    }
}

// A write may take only part of the data, so the loop drops what was taken and goes on. On failure
// errno still holds the cause, which callers must save before their next system call.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The descriptor a path names when it is one of the system's names for an open descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1. Such a path must not be opened anew:
// that would truncate or overwrite what the descriptor appends to (`-o /dev/stdout >> log`).
int descriptor_named(const std::string& path) {
    static const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/",
                                           "/proc/" + std::to_string(::getpid()) + "/fd/"};
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string& prefix : prefixes) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        // The limit of six digits keeps std::stoi from overflowing. "/dev/fd/3" gives 3, while
        // "/dev/fd/" and "/dev/fd/3x" give -1 and are treated as ordinary paths.
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(digits);
    }
    return -1;
}

// Follows a chain of symbolic links so that the rename replaces the link's target. The walk
// stops at a name of an open descriptor, whose link only describes what it is open on.
std::string resolve_links(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // This test comes before lstat because /dev/stdout is itself a link on Linux: following it
        // would end at the file behind the descriptor, which would then be replaced instead of
        // written through.
        if (descriptor_named(current) >= 0) return current;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return current;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own directory: /a/cur pointing to v2/x becomes
        // /a/v2/x. A dangling link resolves to the name it points to, so the new file is created
        // there.
        current = (target.front() == '/') ? target : join_path(dir_name(current), target);
    }
    return current;
}

// Makes a rename in dir survive a power cut: the directory's entry is on disk too.
void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes the temporary files of target that a killed run left behind ("NAME.tmpDIGITS",
// holding tokens perhaps): only those untouched for a minute, never one that a run writing
// at the same time is about to rename.
void remove_stale_temporaries(const std::string& target) {
    glob_t g {};
    const std::string pattern = target + ".tmp*";
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
        const time_t now = ::time(nullptr);
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            const std::string path = g.gl_pathv[i];
            // The 4 is the length of ".tmp": for target "a.txt" and path "a.txt.tmp123" the suffix
            // starts at 9 and is "123". A name such as "a.txt.tmp.bak" fails the digits test and
            // is kept.
            const std::string suffix = path.substr(target.size() + 4);
            struct stat st {};
            if (suffix.empty() || suffix.find_first_not_of("0123456789") != std::string::npos) continue;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < 60) continue;
            ::unlink(path.c_str());
        }
    }
    ::globfree(&g);
}

} // namespace

// A max_size of 0 means no limit, and regular_only takes effect only together with a limit. out is
// assigned only on success, so a caller's old value survives a failure.
FileStatus read_file(const std::string& path, std::string& out, std::string& detail, std::size_t max_size,
                     bool regular_only) {
    const bool checked = max_size && regular_only;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject
    // it. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int flags = O_RDONLY | O_CLOEXEC | (checked ? O_NONBLOCK | O_NOCTTY : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        detail = std::strerror(errno);
        if (errno == ENOENT) return FileStatus::not_found;
        return status_from_errno(errno);
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        detail = std::strerror(EISDIR);
        return FileStatus::is_directory;
    }
    if (checked && (!known || !S_ISREG(st.st_mode))) {
        ::close(fd);
        detail = "it is not a regular file";
        return FileStatus::not_regular;
    }
    // This refuses an oversized file before reading any of it. A file of exactly max_size bytes
    // passes here and in the loop, since both compare with "greater than".
    if (max_size && known && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > max_size) {
        ::close(fd);
        detail = "it is larger than the limit";
        return FileStatus::too_large;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        if (max_size && content.size() > max_size) {
            // It grew while being read, or it is no regular file and brought more.
            ::close(fd);
            detail = "it is larger than the limit";
            return FileStatus::too_large;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            detail = std::strerror(errno);
            ::close(fd);
            return errno == EISDIR ? FileStatus::is_directory : FileStatus::other;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    out = std::move(content);
    return FileStatus::ok;
}

// With owner_only the result has mode 0600 whatever the old file allowed. Otherwise an existing
// file's mode is carried over, and a new file gets 0666 less the umask.
FileStatus replace_file(const std::string& path, std::string_view data, bool owner_only, std::string& detail) {
    const std::string target = resolve_links(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        detail = std::strerror(EISDIR);
        return FileStatus::is_directory;
    }
    const std::string dir = dir_name(target);
    if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) {
        detail = std::strerror(errno);
        return status_from_errno(errno);
    }

    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // O_EXCL refuses a name that already exists, so another run's temporary is never opened.
        // Only such a clash is worth a new random suffix, up to eight tries; other errors end the
        // loop.
        temp = target + ".tmp" + std::to_string(rd() % 1000000);
        // The temporary file is created owner-only when the target must be: tokens must
        // never be readable by others, not even for a moment.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // The directory allows no new file (or the name is too long for one more suffix, or the
        // file system is out of inodes): the old file stays untouched. Rewriting it in place
        // would leave it truncated by a kill or a full disk, and it may be the only copy.
        const int err = errno;
        detail = std::strerror(err);
        return status_from_errno(err);
    }
    // fchmod ignores the umask, so the old mode is restored exactly.
    if (!owner_only && ::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    // The data must reach the disk before the rename; otherwise a power cut could leave the
    // target's name on an empty or partial file.
    bool ok = write_all(fd, data) && ::fsync(fd) == 0;
    // errno is saved before close can change it. When ok is true the value means nothing, and a
    // failing close or rename below sets it anew.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        if (ok) err = errno;
        ::unlink(temp.c_str());
        detail = std::strerror(err);
        return err == ENOSPC ? FileStatus::other : status_from_errno(err);
    }
    sync_directory(dir);
    remove_stale_temporaries(target);
    return FileStatus::ok;
}

// Appends without a temporary file or a sync, so a failure midway can leave part of data in the
// file. O_APPEND places each write at the current end, even with several writers.
FileStatus append_file(const std::string& path, std::string_view data, std::string& detail) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        detail = std::strerror(errno);
        return status_from_errno(errno);
    }
    bool ok = write_all(fd, data);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        detail = std::strerror(err);
        return FileStatus::other;
    }
    return FileStatus::ok;
}

// An object destroyed without a successful commit removes its temporary file and leaves a regular
// target as it was.
ReplacementFile::~ReplacementFile() { discard(); }

// Chooses between two modes: a regular or new file gets a temporary beside it, anything written
// straight goes through open_straight. Work left from an earlier open is discarded first.
FileStatus ReplacementFile::open(const std::string& path, std::string& detail) {
    discard();
    target_ = resolve_links(path);
    if (const int named = descriptor_named(target_); named >= 0) {
        // The duplicate can be closed without closing the caller's descriptor, and it shares its
        // offset and append mode. The minimum of 3 keeps it off the standard descriptors, even
        // when one of those is closed.
        const int fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            detail = std::strerror(errno);
            return FileStatus::other;
        }
        return open_straight(fd);
    }
    struct stat st {};
    const bool existing = ::stat(target_.c_str(), &st) == 0;
    if (existing && S_ISDIR(st.st_mode)) {
        detail = std::strerror(EISDIR);
        return FileStatus::is_directory;
    }
    if (existing && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // Opening a FIFO for writing waits for its reader, as a shell's redirection does.
        const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            detail = std::strerror(errno);
            return status_from_errno(errno);
        }
        return open_straight(fd);
    }
    if (existing && !S_ISREG(st.st_mode)) {
        detail = "not a regular file, a FIFO or a character device";
        return FileStatus::not_regular;
    }
    // A read-only file is protected even from its owner's (and root's) rename over it.
    if (existing && ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0)) {
        detail = std::strerror(EACCES);
        return FileStatus::permission_denied;
    }
    std::random_device rd;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp_ = target_ + ".tmp" + std::to_string(rd() % 1000000);
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        // After eight clashes temp_ would name a file that belongs to someone else, and discard
        // would delete it.
        temp_.clear();
        detail = std::strerror(err);
        return status_from_errno(err);
    }
    remove_on_signal(temp_);
    if (existing) ::fchmod(fd, st.st_mode & 07777);
    handle_ = fd;
    error_ = 0;
    return FileStatus::ok;
}

FileStatus ReplacementFile::open_standard_output(std::string& detail) {
    discard();
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        detail = std::strerror(errno);
        return FileStatus::other;
    }
    target_ = "/dev/stdout";
    return open_straight(fd);
}

// temp_ stays empty in this mode; straight_ tells commit to skip the rename and temp_path to
// provide a scratch file.
FileStatus ReplacementFile::open_straight(std::intptr_t handle) {
    handle_ = handle;
    error_ = 0;
    straight_ = true;
    return FileStatus::ok;
}

// The first error sticks in error_ and turns later writes into no-ops, so callers can write freely
// and learn of the failure from commit.
void ReplacementFile::write(std::string_view data) {
    if (handle_ < 0 || error_ != 0 || data.empty()) return;
    if (!write_all(static_cast<int>(handle_), data)) error_ = errno;
}

// Gives a path to code that must write a file by name. In straight mode this is a scratch file,
// made once and reused, which commit copies after everything passed to write(). An empty result
// means that it could not be created.
std::string ReplacementFile::temp_path() {
    if (!straight_ || handle_ < 0) return temp_;
    if (scratch_.empty()) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = join_path(dir && *dir ? dir : "/tmp", "varmo-XXXXXX");
        // mkstemp replaces the X's in pattern with the chosen name and creates the file. Only the
        // name is needed, so the descriptor is closed at once.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return "";
        ::close(fd);
        scratch_ = pattern;
        remove_on_signal(scratch_);
    }
    return scratch_;
}

// Errors kept by write surface here. On failure the temporary is removed and a regular target is
// untouched; success in either mode leaves nothing for discard to remove.
FileStatus ReplacementFile::commit(std::string& detail) {
    if (straight_) {
        // A false result means the scratch file could not be read. A failed write to the target is
        // recorded in error_ instead and picked up just below.
        if (!copy_scratch(detail)) {
            discard();
            return FileStatus::other;
        }
        int err = static_cast<int>(error_);
        if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0 && err == 0) err = errno;
        // Clearing the handle keeps discard from closing the same number twice, which could hit a
        // descriptor opened since.
        handle_ = -1;
        discard();
        if (err != 0) {
            detail = std::strerror(err);
            return status_from_errno(err);
        }
        return FileStatus::ok;
    }
    // Nothing is open, or the file was committed already: a second commit ends here.
    if (temp_.empty()) {
        detail = std::strerror(EBADF);
        return FileStatus::other;
    }
    int err = static_cast<int>(error_);
    if (handle_ >= 0) {
        const int fd = static_cast<int>(handle_);
        handle_ = -1;
        // Sync, close and rename run in this order, and the first error wins. The descriptor is
        // closed even after an error, but the rename happens only if all before it succeeded.
        if (err == 0 && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
    }
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) {
        discard();
        detail = std::strerror(err);
        return err == ENOSPC ? FileStatus::other : status_from_errno(err);
    }
    remove_on_signal("");
    // The temporary name no longer exists after the rename, so it is forgotten before the
    // destructor could try to unlink it.
    temp_.clear();
    sync_directory(dir_name(target_));
    remove_stale_temporaries(target_);
    return FileStatus::ok;
}

// Can be called in any state and repeatedly, since each field is reset after its cleanup. error_
// is left alone; the next open resets it.
void ReplacementFile::discard() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (!temp_.empty() || !scratch_.empty()) remove_on_signal("");
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (!scratch_.empty()) ::unlink(scratch_.c_str());
    temp_.clear();
    scratch_.clear();
    straight_ = false;
}

// Follows links, so a dangling link counts as absent, as does a path that may not be searched.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string user_config_dir() {
    std::string value;
    // A relative XDG_CONFIG_HOME is ignored, so the result does not depend on the current
    // directory. With neither variable usable the result is empty.
    if (get_env("XDG_CONFIG_HOME", value) && !value.empty() && value.front() == '/') return value;
    if (get_env("HOME", value) && !value.empty()) return join_path(value, ".config");
    return "";
}

// A directory that exists already is accepted with its mode unchanged; only one created here gets
// 0700.
bool make_private_directory(const std::string& path, std::string& detail) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        detail = "it is not a directory";
        return false;
    }
    const std::string parent = dir_name(path);
    if (!parent.empty() && parent != path && !exists(parent)) {
        // The parents are ordinary folders (~/.config): only the last one is private.
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            detail = error.message();
            return false;
        }
    }
    // EEXIST is no error: another run may have created the directory since the stat above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        detail = std::strerror(errno);
        return false;
    }
    return true;
}

char path_separator() { return '/'; }

// An absolute name wins over dir, and an empty dir adds no slash, so the results of dir_name can
// be passed in directly.
std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || (!name.empty() && name.front() == '/')) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// "a//b" gives "a", "/x" gives "/", and "a/b/" gives "a/b". A bare name gives "", which
// sync_directory reads as the current directory.
std::string dir_name(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return "";
    std::string head = path.substr(0, pos + 1);
    // Trailing separators are dropped unless the head is the root itself.
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/')
            head.pop_back();
    return head;
}

std::vector<std::string> glob(const std::string& pattern) {
    std::vector<std::string> matches;
    glob_t g {};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            matches.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    // The system's glob sorts by locale; sorting again by bytes gives the same order everywhere.
    std::sort(matches.begin(), matches.end());
    return matches;
}

std::optional<bool> open_to_others(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Any permission bit for group or others counts: 0640 & 077 is 040, so true, while 0600 leaves
    // 0.
    return (st.st_mode & 077) != 0;
}

// When the mode cannot be read the optional is empty, which does not equal false, so the file is
// not reported as owner-only.
bool is_owner_only(const std::string& path) { return open_to_others(path) == false; }

std::string owner_only_command(const std::string& path) {
    // Quoted for a POSIX shell only when the path needs it.
    const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_-./+,:@%") == std::string::npos;
    // A leading dash would be taken for an option, so such a path goes to the quoted form behind
    // "--".
    if (plain && path.front() != '-') return "chmod 600 " + path;
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // \' and reopens it: it's becomes 'it'\''s'.
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "chmod 600 -- " + quoted + "'";
}

} // namespace platform
