// A helper for the end-to-end tests of varmo.exe, built for Windows beside it.
//   varmo_win_probe dacl FILE   says what Windows reports about a file, for the tests (Linux
//                               programs) to compare: the current user's SID on one line, then
//                               the file's DACL as SDDL ("D:P(A;;FA;;;S-1-5-21-...)"; "P" when
//                               it is protected)
//   varmo_win_probe URL         a browser for BROWSER, as tests/data/company/browser-standin.sh
//                               is on Linux but a Windows program, as the connect callback
//                               takes requests only from the user's own Windows programs:
//                               fetches the URL following its redirects, and a consent link
//                               (id="approve") on the page; STANDIN_LOG=file appends the URL
//                               to file first, STANDIN_FETCH=0 fetches nothing
// Exits with 0, or with 1 and a message on standard error.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winhttp.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int fail(const char* what, DWORD code) {
    std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(code));
    return 1;
}

int print_dacl(const wchar_t* file) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail("OpenProcessToken", GetLastError());
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got) return fail("GetTokenInformation", GetLastError());
    LPSTR user = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user))
        return fail("ConvertSidToStringSid", GetLastError());
    std::printf("%s\n", user);
    LocalFree(user);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                               nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return fail("GetNamedSecurityInfo", status);
    LPSTR text = nullptr;
    const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorA(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    LocalFree(descriptor);
    if (!converted) return fail("ConvertSecurityDescriptorToStringSecurityDescriptor", GetLastError());
    std::printf("%s\n", text);
    LocalFree(text);
    return 0;
}

// Appends the body of a GET of url (redirects followed) to body; false when it fails.
bool fetch(const std::wstring& url, std::string& body) {
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    HINTERNET session = WinHttpOpen(L"varmo-test-browser", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    bool ok = request &&
              WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
              WinHttpReceiveResponse(request, nullptr);
    for (DWORD available = 0; ok && WinHttpQueryDataAvailable(request, &available) && available > 0;) {
        std::string piece(available, '\0');
        DWORD got = 0;
        ok = WinHttpReadData(request, piece.data(), available, &got);
        body.append(piece, 0, got);
    }
    for (HINTERNET h : {request, connection, session})
        if (h) WinHttpCloseHandle(h);
    return ok;
}

std::wstring widen(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                            out.data(), static_cast<int>(out.size()))));
    return out;
}

int browse(const wchar_t* url) {
    if (const wchar_t* log = _wgetenv(L"STANDIN_LOG"); log && *log) {
        if (FILE* f = _wfopen(log, L"ab")) {
            std::fprintf(f, "%ls\n", url);
            std::fclose(f);
        }
    }
    if (const wchar_t* fetch_it = _wgetenv(L"STANDIN_FETCH"); fetch_it && std::wcscmp(fetch_it, L"0") == 0) return 0;
    std::string page;
    if (!fetch(url, page)) return fail("fetching the address", GetLastError());
    const std::string mark = "id=\"approve\" href=\"";
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) return 0;
    const std::size_t start = at + mark.size(), end = page.find('"', start);
    std::string consent;
    if (!fetch(widen(page.substr(start, end - start)), consent))
        return fail("following the consent link", GetLastError());
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"dacl") == 0) return print_dacl(argv[2]);
    if (argc == 2 && (std::wcsncmp(argv[1], L"http://", 7) == 0 || std::wcsncmp(argv[1], L"https://", 8) == 0))
        return browse(argv[1]);
    std::fprintf(stderr, "usage: varmo_win_probe dacl FILE | varmo_win_probe URL\n");
    return 2;
}
