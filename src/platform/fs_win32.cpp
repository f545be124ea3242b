#include "platform/fs.hpp"

#include "platform/signals.hpp"
#include "platform/wide_win32.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/process.hpp"

#include <algorithm>
#include <filesystem>
#include <random>

namespace platform {

using win32::error_text;
using win32::narrow;
using win32::widen;

namespace {

FileStatus status_of(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
        return FileStatus::not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return FileStatus::missing_directory;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FileStatus::permission_denied;
    case ERROR_DIRECTORY:
        return FileStatus::is_directory;
    default:
        return FileStatus::other;
    }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a DACL grants access to anyone but the current user, the system account and the
// administrators (who can take any file anyway): an entry for anyone else opens the file to
// others, and no DACL at all gives everyone every access. nullopt when it cannot be told.
std::optional<bool> dacl_open_to_others(PACL dacl) {
    if (dacl == nullptr) return true;
    std::optional<bool> open;
    HANDLE token = nullptr;
    char user[256];
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        const bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
        CloseHandle(token);
        if (known) open = false;
    }
    for (DWORD i = 0; open == false && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            open.reset();
            break;
        }
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        open = !(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
                 IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
    }
    return open;
}

// A security descriptor whose protected DACL grants the current user alone full access, so
// that a file made with it is private from its creation on (nothing is inherited).
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const std::wstring sddl = std::wstring(L"O:") + sid + L"D:P(A;;FA;;;" + sid + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
            LocalFree(sid);
        }
        CloseHandle(token);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    bool ready() const { return descriptor_ != nullptr; }

    // Puts the protected DACL on an open file (opened with READ_CONTROL | WRITE_DAC) unless the
    // file is private already: setting it again gains nothing then, and wine, which keeps a
    // file's DACL as its Unix mode bits, would open the file to the group and to others.
    bool protect(HANDLE file) const {
        PACL current = nullptr;
        PSECURITY_DESCRIPTOR held = nullptr;
        if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current, nullptr,
                            &held) == ERROR_SUCCESS) {
            const bool already = dacl_open_to_others(current) == false;
            LocalFree(held);
            if (already) return true;
        }
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) || !present) return false;
        const DWORD err =
            SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
        SetLastError(err);
        return err == ERROR_SUCCESS;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_ {};
};

bool write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

// The path a link or junction finally names, so that replacing it replaces the target.
std::wstring resolve_links(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n >= out.size()) {
        out.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    return out;
}

FileStatus fail(DWORD err, std::string& detail) {
    detail = error_text(err);
    return status_of(err);
}

// An owner-only file rewritten in place loses any other access before it gets its content.
FileStatus write_in_place(const std::wstring& path, std::string_view data, OwnerOnly* owner, std::string& detail) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | (owner ? WRITE_DAC | READ_CONTROL : 0), FILE_SHARE_READ,
                           owner ? owner->attributes() : nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError(), detail);
    bool ok = (!owner || owner->protect(h)) && SetEndOfFile(h) && write_all(h, data) && FlushFileBuffers(h);
    const DWORD err = GetLastError();
    CloseHandle(h);
    return ok ? FileStatus::ok : fail(err, detail);
}

} // namespace

FileStatus read_file(const std::string& path, std::string& out, std::string& detail, std::size_t max_size,
                     bool regular_only) {
    const std::wstring wide = widen(path);
    if (is_directory(wide)) return fail(ERROR_DIRECTORY, detail);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError(), detail);
    LARGE_INTEGER size {};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    if (max_size && regular_only && !disk) {
        // A pipe, a console or a device could hang or never end.
        CloseHandle(h);
        detail = "it is not a regular file";
        return FileStatus::not_regular;
    }
    if (max_size && disk && GetFileSizeEx(h, &size) && static_cast<unsigned long long>(size.QuadPart) > max_size) {
        CloseHandle(h);
        detail = "it is larger than the limit";
        return FileStatus::too_large;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        if (max_size && content.size() > max_size) {
            // It grew while being read, or it is no regular file and brought more.
            CloseHandle(h);
            detail = "it is larger than the limit";
            return FileStatus::too_large;
        }
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            return fail(err, detail);
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    CloseHandle(h);
    out = std::move(content);
    return FileStatus::ok;
}

FileStatus replace_file(const std::string& path, std::string_view data, bool owner_only, std::string& detail) {
    const std::wstring target = resolve_links(widen(path));
    if (is_directory(target)) return fail(ERROR_DIRECTORY, detail);
    const std::string dir = dir_name(narrow(target));
    if (!dir.empty() && !is_directory(widen(dir))) {
        const DWORD attributes = GetFileAttributesW(widen(dir).c_str());
        return fail(attributes == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY, detail);
    }
    OwnerOnly owner;
    if (owner_only && !owner.ready()) return fail(GetLastError(), detail);
    SECURITY_ATTRIBUTES* security = owner_only ? owner.attributes() : nullptr;

    std::random_device rd;
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L".tmp" + std::to_wstring(rd() % 1000000);
        // Owner-only from the first byte on: tokens are never readable by others. The file is
        // opened for us alone (no sharing) until it is complete.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, security, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    // The DACL is checked once more on the open, still empty file: a file system may drop the
    // one given at creation.
    if (h != INVALID_HANDLE_VALUE && owner_only && !owner.protect(h)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        DeleteFileW(temp.c_str());
        return fail(err, detail);
    }
    if (h == INVALID_HANDLE_VALUE) {
        // The directory may not allow new files: rewrite in place.
        if (GetLastError() == ERROR_INVALID_NAME) return fail(ERROR_INVALID_NAME, detail);
        return write_in_place(target, data, owner_only ? &owner : nullptr, detail);
    }
    bool ok = write_all(h, data) && FlushFileBuffers(h);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (ok) {
        // The new file takes the temporary's DACL with it: the private one of an owner-only
        // file, the folder's inherited one otherwise.
        ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) err = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return fail(err, detail);
    }
    return FileStatus::ok;
}

FileStatus append_file(const std::string& path, std::string_view data, std::string& detail) {
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError(), detail);
    const bool ok = write_all(h, data);
    const DWORD err = GetLastError();
    CloseHandle(h);
    return ok ? FileStatus::ok : fail(err, detail);
}

ReplacementFile::~ReplacementFile() { discard(); }

namespace {

// Opens path as it is when it names a device or a pipe (NUL, CON, \\.\pipe\NAME): such
// a target is written straight. INVALID_HANDLE_VALUE for a file on disk or nothing there.
HANDLE open_if_not_disk(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

} // namespace

FileStatus ReplacementFile::open(const std::string& path, std::string& detail) {
    discard();
    if (HANDLE device = open_if_not_disk(widen(path)); device != INVALID_HANDLE_VALUE) {
        target_ = path;
        return open_straight(reinterpret_cast<std::intptr_t>(device));
    }
    const std::wstring target = resolve_links(widen(path));
    if (is_directory(target)) return fail(ERROR_DIRECTORY, detail);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // A read-only file is never replaced.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return fail(ERROR_ACCESS_DENIED, detail);
    std::random_device rd;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L".tmp" + std::to_wstring(rd() % 1000000);
        // Shared for writing: a writer of its own (the workbook) may fill the file by its path.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError(), detail);
    target_ = narrow(target);
    temp_ = narrow(temp);
    remove_on_signal(temp_);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    error_ = 0;
    return FileStatus::ok;
}

FileStatus ReplacementFile::open_standard_output(std::string& detail) {
    discard();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail(GetLastError(), detail);
    target_ = "CONOUT$";
    return open_straight(reinterpret_cast<std::intptr_t>(copy));
}

FileStatus ReplacementFile::open_straight(std::intptr_t handle) {
    handle_ = handle;
    error_ = 0;
    straight_ = true;
    return FileStatus::ok;
}

void ReplacementFile::write(std::string_view data) {
    if (handle_ == -1 || error_ != 0 || data.empty()) return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): fs.hpp keeps the handle as an integer for both twins
    if (!write_all(reinterpret_cast<HANDLE>(handle_), data)) error_ = static_cast<long>(GetLastError());
}

std::string ReplacementFile::temp_path() {
    if (!straight_ || handle_ == -1) return temp_;
    if (scratch_.empty()) {
        wchar_t dir[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
        if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"vmo", 0, name) == 0) return "";
        scratch_ = narrow(name);
        remove_on_signal(scratch_);
    }
    return scratch_;
}

FileStatus ReplacementFile::commit(std::string& detail) {
    if (straight_) {
        if (!copy_scratch(detail)) {
            discard();
            return FileStatus::other;
        }
        const DWORD err = static_cast<DWORD>(error_);
        discard();
        return err == 0 ? FileStatus::ok : fail(err, detail);
    }
    if (temp_.empty()) return fail(ERROR_INVALID_HANDLE, detail);
    DWORD err = static_cast<DWORD>(error_);
    if (handle_ != -1) {
        HANDLE h = reinterpret_cast<HANDLE>(handle_); // NOLINT(performance-no-int-to-ptr): as in write
        handle_ = -1;
        if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
        CloseHandle(h);
    }
    if (err == 0 &&
        !MoveFileExW(widen(temp_).c_str(), widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err != 0) {
        discard();
        return fail(err, detail);
    }
    remove_on_signal("");
    temp_.clear();
    return FileStatus::ok;
}

void ReplacementFile::discard() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_)); // NOLINT(performance-no-int-to-ptr): as in write
    handle_ = -1;
    if (!temp_.empty() || !scratch_.empty()) remove_on_signal("");
    if (!temp_.empty()) DeleteFileW(widen(temp_).c_str());
    if (!scratch_.empty()) DeleteFileW(widen(scratch_).c_str());
    temp_.clear();
    scratch_.clear();
    straight_ = false;
}

std::optional<bool> open_to_others(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    const std::optional<bool> open = dacl_open_to_others(dacl);
    LocalFree(descriptor);
    return open;
}

bool is_owner_only(const std::string& path) { return open_to_others(path) == false; }

std::string owner_only_command(const std::string& path) {
    // Drops the inherited entries and grants the user alone full access, as varmo's own
    // owner-only files are made.
    wchar_t name[257];
    DWORD size = 257;
    const std::string user = GetUserNameW(name, &size) ? narrow(std::wstring(name, size ? size - 1 : 0)) : "%USERNAME%";
    return "icacls \"" + path + "\" /inheritance:r /grant:r \"" + user + ":F\"";
}

bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string user_config_dir() {
    std::string value;
    return get_env("APPDATA", value) ? value : std::string();
}

std::string system_config_dir() { return ""; }

bool make_private_directory(const std::string& path, std::string& detail) {
    // A folder under %APPDATA% is the user's own already: its inherited access is kept.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(widen(path)), error);
    if (error) {
        detail = error.message();
        return false;
    }
    return is_directory(widen(path));
}

std::string executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) {
            buffer.resize(n);
            return dir_name(narrow(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}

char path_separator() { return '\\'; }

std::string join_path(const std::string& dir, const std::string& name) {
    const bool absolute = (!name.empty() && is_separator(name.front())) ||
                          (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
    if (dir.empty() || absolute) return name;
    if (is_separator(dir.back())) return dir + name;
    return dir + "\\" + name;
}

std::string dir_name(const std::string& path) {
    const auto pos = path.find_last_of("\\/");
    if (pos == std::string::npos) {
        // "C:name" lives in the drive's current directory.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
    }
    std::string head = path.substr(0, pos + 1);
    // Trailing separators go unless what is left is a root: "\", "C:\", "\\server\share\".
    const auto is_root = [](const std::string& h) {
        return h.find_first_not_of("\\/") == std::string::npos || (h.size() == 3 && h[1] == ':');
    };
    while (head.size() > 1 && is_separator(head.back()) && !is_root(head))
        head.pop_back();
    return head;
}

namespace {

// Shell-style matching of one file name, without regard to case as Windows file names are.
bool match_name(std::wstring_view pattern, std::wstring_view name) {
    // The system's own case folding, which knows more than ASCII (É and é are one letter).
    const auto fold = [](wchar_t c) {
        // CharLowerW takes one character in the low word of its pointer argument.
        auto* one = reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)); // NOLINT(performance-no-int-to-ptr)
        return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(CharLowerW(one)));
    };
    if (!name.empty() && name.front() == L'.' && (pattern.empty() || pattern.front() != L'.')) return false;
    std::size_t p = 0, n = 0, star_p = std::wstring_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star_p = p++;
            star_n = n;
            continue;
        }
        bool step = false;
        if (p < pattern.size() && pattern[p] == L'[') {
            std::size_t q = p + 1;
            const bool negate = q < pattern.size() && (pattern[q] == L'!' || pattern[q] == L'^');
            if (negate) ++q;
            bool hit = false;
            const std::size_t first = q;
            while (q < pattern.size() && (pattern[q] != L']' || q == first)) {
                if (q + 2 < pattern.size() && pattern[q + 1] == L'-' && pattern[q + 2] != L']') {
                    hit = hit || (fold(name[n]) >= fold(pattern[q]) && fold(name[n]) <= fold(pattern[q + 2]));
                    q += 3;
                } else {
                    hit = hit || fold(name[n]) == fold(pattern[q]);
                    ++q;
                }
            }
            if (q < pattern.size() && hit != negate) {
                step = true;
                p = q + 1;
            } else if (q >= pattern.size() && fold(name[n]) == L'[') {
                step = true;
                ++p;
            }
        } else if (p < pattern.size() && (pattern[p] == L'?' || fold(pattern[p]) == fold(name[n]))) {
            step = true;
            ++p;
        }
        if (step) {
            ++n;
            continue;
        }
        if (star_p == std::wstring_view::npos) return false;
        p = star_p + 1;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::vector<std::string> glob(const std::string& pattern) {
    // Wildcards are matched in the last component; the directory part is taken as it is.
    std::vector<std::string> matches;
    const auto pos = pattern.find_last_of("\\/");
    const std::string dir = pos == std::string::npos ? "" : pattern.substr(0, pos + 1);
    const std::wstring name_pattern = widen(pattern.substr(pos == std::string::npos ? 0 : pos + 1));
    WIN32_FIND_DATAW found {};
    HANDLE h = FindFirstFileW(widen(dir + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return matches;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (match_name(name_pattern, name)) matches.push_back(dir + narrow(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(matches.begin(), matches.end());
    return matches;
}

} // namespace platform
