#pragma once
// Files and paths: the few operations whose form differs between operating systems.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileStatus {
    ok,
    not_found,
    is_directory,
    permission_denied,
    missing_directory,
    not_regular,
    too_large,
    other
};

/// Reads the whole file into out (bytes as they are). On failure out is untouched and
/// detail holds the system's one-line reason. With a max_size (not 0) only a regular file of
/// at most max_size bytes is read, and it is opened without blocking: a FIFO, a device or a
/// socket gives not_regular (it could hang or never end), a larger file too_large. With
/// regular_only false, any file but a directory is read (a FIFO blocks as it would), and
/// reading stops with too_large once more than max_size bytes came.
FileStatus read_file(const std::string& path, std::string& out, std::string& detail, std::size_t max_size = 0,
                     bool regular_only = true);

/// Replaces the whole content of path with data, never leaving a half-written file behind:
/// writes a temporary file in the same directory and renames it over the target (a symbolic
/// link is followed, so the link stays and its target is replaced), then flushes the
/// directory so that the rename survives a power cut. Where no temporary file can be made,
/// the old file is left untouched and the failure returned: it is never rewritten in place.
/// Temporary files of path left by a killed run, a minute old or more, are removed after a
/// successful write. With owner_only the file
/// (and its temporary) is created readable and writable by the owner alone, from the first
/// byte on, and an existing file loses any other access.
FileStatus replace_file(const std::string& path, std::string_view data, bool owner_only, std::string& detail);

/// Whether anyone but the file's owner may read or write it (group or others on POSIX
/// systems; an access entry for another account on Windows, where the system account and the
/// administrators do not count); nullopt when the file cannot be examined.
std::optional<bool> open_to_others(const std::string& path);

/// True when only the file's owner may read or write it (no access for group or others);
/// false too when the file cannot be examined.
bool is_owner_only(const std::string& path);

/// The command that makes path readable and writable by its owner alone, for the user to run
/// in the platform's shell ("chmod 600 PATH"; on Windows an icacls line).
std::string owner_only_command(const std::string& path);

/// Appends data at the end of path, creating the file (readable by others as the system's
/// defaults allow) when it is missing. On failure detail holds the system's one-line reason.
FileStatus append_file(const std::string& path, std::string_view data, std::string& detail);

/// A file written piece by piece that replaces path only when committed: the pieces go to a
/// temporary file in the same directory, renamed over the target (a symbolic link followed)
/// by commit. Until then, and whenever a step fails, the target stays as it was; a file that
/// is not committed is removed when the object ends, and so is it when SIGINT or SIGTERM (a
/// console's Ctrl-C or close on Windows) ends the process meanwhile. A target without any
/// write permission is never replaced. The replacement keeps the permissions of the file it
/// replaces. Only a regular file (or a path where nothing is yet) is replaced: a FIFO, a
/// character device (a terminal, the null device) or an open descriptor named by path
/// (/dev/stdout, /dev/fd/N; NUL, CON and named pipes on Windows) is written straight, as a
/// shell's redirection would, and nothing is renamed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// Creates the temporary file for path, or opens path itself when it is written straight.
    /// A directory gives is_directory, another kind of entry (a block device, a socket)
    /// not_regular. On failure detail holds the system's reason.
    FileStatus open(const std::string& path, std::string& detail);
    /// Writes straight to standard output, its bytes unchanged (no line-end translation).
    FileStatus open_standard_output(std::string& detail);
    /// Appends the bytes; a failure is kept and reported by commit.
    void write(std::string_view data);
    /// A file for a writer that writes it itself by its path (the workbook), to be written
    /// whole before commit: the temporary file, or for a target written straight a scratch
    /// file in the system's temporary directory whose bytes commit copies to the target.
    /// Empty before open and when no such file can be made.
    std::string temp_path();
    /// Flushes, closes and renames the temporary file over the target (for a target written
    /// straight: copies the scratch file there, then closes it).
    FileStatus commit(std::string& detail);
    /// Removes the temporary file; the target stays as it was.
    void discard();

private:
    FileStatus open_straight(std::intptr_t handle);
    // Writes the scratch file's bytes to the target written straight; false, with the reason
    // in detail, when the scratch file cannot be read.
    bool copy_scratch(std::string& detail);

    std::string target_;
    std::string temp_;
    std::string scratch_;       // a written-straight target's workbook, made on demand
    std::intptr_t handle_ = -1; // a file descriptor, or a Windows HANDLE
    long error_ = 0;            // the first write's failure: errno, or a Windows error code
    bool straight_ = false;     // the target itself is written: nothing is renamed
};

/// True when a file, directory or other entry exists at path (a dangling link does not).
bool exists(const std::string& path);

/// The absolute directory holding the running executable; empty when it cannot be found.
std::string executable_dir();

/// The per-user folder of programs' settings: $XDG_CONFIG_HOME when it is an absolute path,
/// else $HOME/.config (POSIX); %APPDATA% (Windows). Empty when the environment names none.
std::string user_config_dir();

/// Makes the directory at path and any missing parents, the last one owner-only when it is
/// made (it is to hold tokens). True when the directory exists afterwards; false with the
/// reason in detail.
bool make_private_directory(const std::string& path, std::string& detail);

/// The platform's preferred path separator.
char path_separator();

/// Joins a directory and a name the way the platform's path rules do: an empty directory
/// gives the name alone, an absolute name replaces the directory, no doubled separator.
std::string join_path(const std::string& dir, const std::string& name);

/// The directory part of a path, split at its last separator ("" when there is none; the
/// root directory for a file in the root).
std::string dir_name(const std::string& path);

/// Shell-style file-name matching of pattern ("*", "?", "[...]"; a leading "." matched only
/// explicitly), returning the matching paths sorted; empty when nothing matches.
std::vector<std::string> glob(const std::string& pattern);

} // namespace platform
