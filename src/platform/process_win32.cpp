#include "platform/process.hpp"

#include "platform/wide_win32.hpp"

#include <windows.h>

#include <sddl.h>

namespace platform {

using win32::narrow;
using win32::widen;

namespace {

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring env_wide(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

// The full path of a program as CreateProcessW should start it, or "" when there is none: a
// name with a directory part is taken as it is, others are looked up on PATH; a name without
// an extension also tries those of PATHEXT. The current directory is not searched unless PATH
// names it, so a planted program there is never started.
std::wstring find_program(const std::string& name) {
    if (name.empty()) return {};
    const std::wstring wide = widen(name);
    std::vector<std::wstring> extensions {L""};
    const auto dot = wide.find_last_of(L".\\/");
    if (dot == std::wstring::npos || wide[dot] != L'.') {
        std::wstring pathext = env_wide(L"PATHEXT");
        if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
        extensions.clear();
        std::size_t start = 0;
        while (start <= pathext.size()) {
            std::size_t end = pathext.find(L';', start);
            if (end == std::wstring::npos) end = pathext.size();
            // Batch files would run through cmd.exe, which re-reads its arguments.
            const std::wstring ext = pathext.substr(start, end - start);
            if (!ext.empty() && _wcsicmp(ext.c_str(), L".BAT") != 0 && _wcsicmp(ext.c_str(), L".CMD") != 0)
                extensions.push_back(ext);
            start = end + 1;
        }
    }
    const auto try_dir = [&](const std::wstring& prefix) -> std::wstring {
        for (const std::wstring& ext : extensions) {
            std::wstring candidate = prefix;
            candidate += wide;
            candidate += ext;
            if (is_file(candidate)) return candidate;
        }
        return {};
    };
    if (wide.find_first_of(L"\\/:") != std::wstring::npos) return try_dir(L"");
    const std::wstring path = env_wide(L"PATH");
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::wstring found = try_dir(dir);
        if (!found.empty()) return found;
    }
    return {};
}

// One argument quoted so that CommandLineToArgvW (and the C runtime) read it back as it is:
// backslashes are literal except before a quote, where they are doubled along with it.
void append_quoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& word : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, widen(word));
    }
    return line;
}

HANDLE open_null() {
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

// Starts the program with the three standard handles given (inherited, and nothing else is:
// the handle list names them alone).
bool start(const std::wstring& program, const std::vector<std::string>& argv, HANDLE in, HANDLE out, DWORD flags,
           PROCESS_INFORMATION& info) {
    std::wstring line = command_line(argv);
    HANDLE handles[2] = {in, out};
    const DWORD handle_count = in == out ? 1 : 2;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string storage(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const bool has_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                    handle_count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = out;
    if (has_list) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const bool ok =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &startup.StartupInfo, &info) != 0;
    if (has_list) DeleteProcThreadAttributeList(list);
    return ok;
}

} // namespace

bool run_with_input(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty() || argv[0].empty()) return false;
    const std::wstring program = find_program(argv[0]);
    if (program.empty()) return false;
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = open_null();
    PROCESS_INFORMATION info {};
    const bool started = null != INVALID_HANDLE_VALUE && start(program, argv, read_end, null, CREATE_NO_WINDOW, info);
    CloseHandle(read_end);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) {
        CloseHandle(write_end);
        return false;
    }
    // A program that quits without reading all of its input is judged by its exit status.
    std::size_t done = 0;
    while (done < input.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20));
        if (!WriteFile(write_end, input.data() + done, chunk, &written, nullptr)) break;
        done += written;
    }
    CloseHandle(write_end);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code == 0;
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const std::wstring program = find_program(argv[0]);
    if (program.empty()) return false;
    HANDLE null = open_null();
    if (null == INVALID_HANDLE_VALUE) return false;
    PROCESS_INFORMATION info {};
    // No console of ours, a process group of its own: our Ctrl-C does not reach it.
    const bool started = start(program, argv, null, null, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, info);
    CloseHandle(null);
    if (!started) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool program_exists(const std::string& name) { return !find_program(name).empty(); }

bool get_env(const std::string& name, std::string& value) {
    const std::wstring wide = widen(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value.clear();
        return true;
    }
    std::wstring text(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), text.data(), n);
    text.resize(got < n ? got : 0);
    value = narrow(text);
    return true;
}

bool forbid_memory_dumps() {
    // No crash dialog, so no one is offered to save a dump of a crash.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The process object's DACL lets our own user only wait for, query and end the process:
    // reading or writing its memory, or injecting a thread, needs rights granted to no one.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    bool ok = size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
              ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    CloseHandle(token);
    if (!ok) return false;
    // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
    const std::wstring sddl = std::wstring(L"D:P(A;;0x00101001;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    ok = SetKernelObjectSecurity(GetCurrentProcess(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return ok;
}

} // namespace platform
