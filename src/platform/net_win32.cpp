/*
 * Runs loopback TCP on Winsock with non-blocking sockets and WSAPoll. new_socket starts Winsock
 * before making a socket; listen_loopback, accept and connect_loopback close theirs on failure and
 * otherwise give it to a TcpListener or TcpConnection, stored as a SocketHandle. receive and
 * send_all sort Winsock error codes into NetResult values and wait in wait_for against one
 * deadline per call. peer_is_same_user looks up the process that owns the other end of the
 * connection and compares the user of its token with ours.
 */
#include "platform/net.hpp"

#include "platform/wide_win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// Winsock is started once for the process and stays up until it ends.
void start_winsock() {
    // The flag makes repeated and simultaneous calls from new_socket run WSAStartup a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// socket_of and handle_of convert between Winsock's unsigned SOCKET and the signed handle of the
// header. handle_of maps the invalid value explicitly, so is_open and is_listening can test
// against INVALID_SOCKET_HANDLE alone.
SOCKET socket_of(SocketHandle handle) { return static_cast<SOCKET>(handle); }
SocketHandle handle_of(SOCKET s) { return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<SocketHandle>(s); }

// A TCP socket that child processes do not inherit.
SOCKET new_socket() {
    // Winsock calls fail with WSANOTINITIALISED until this has run, so sockets in this code are
    // made through new_socket.
    start_winsock();
    // WSASocketW is used because plain socket() has no parameter for the no-inherit flag. The
    // overlapped flag matches what socket() sets by itself.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// A nonzero argument to FIONBIO turns non-blocking mode on. Without it, recv, send or accept could
// hang past the caller's timeout when the readiness WSAPoll saw has gone.
bool set_nonblocking(SOCKET s) {
    u_long one = 1;
    return ioctlsocket(s, FIONBIO, &one) == 0;
}

// Address and port come in host order and are stored in network order. The port must fit in 16
// bits, since the cast drops anything above them.
sockaddr_in ipv4_address(unsigned long address, int port) {
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(static_cast<u_short>(port));
    return addr;
}

// The texts POSIX systems give for the errors callers show, the system's text otherwise.
std::string error_text(int err) {
    switch (err) {
    case WSAEADDRINUSE:
        return "Address already in use";
    case WSAECONNREFUSED:
        return "Connection refused";
    case WSAEACCES:
        return "Permission denied";
    case WSAETIMEDOUT:
        return "Connection timed out";
    default:
        // The qualified name calls the helper in namespace win32, not this function again.
        return win32::error_text(static_cast<unsigned long>(err));
    }
}

using Clock = std::chrono::steady_clock;

// Never negative, because WSAPoll takes a negative timeout as waiting without limit. Part
// milliseconds are cut off, so 0.7 ms left gives 0 and the poll only looks.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A positive count also covers a hang-up or error on the socket; the caller's next recv or send
// then returns the actual error code.
NetResult wait_for(SOCKET s, short events, Clock::time_point deadline) {
    WSAPOLLFD p {};
    p.fd = s;
    p.events = events;
    const int n = WSAPoll(&p, 1, remaining_ms(deadline));
    if (n > 0) return NetResult::ok;
    if (n == 0) return NetResult::timed_out;
    return NetResult::failed;
}

// The handle is cleared along with the socket, so an explicit close followed by the destructor
// closes it once.
void close_handle(SocketHandle& handle) {
    if (handle != INVALID_SOCKET_HANDLE) {
        closesocket(socket_of(handle));
        handle = INVALID_SOCKET_HANDLE;
    }
}

} // namespace

void TcpConnection::close() { close_handle(handle_); }

void TcpConnection::shutdown_send() {
    // SD_SEND ends only the sending half, so receive can still collect what the peer has yet to
    // send.
    if (is_open()) ::shutdown(socket_of(handle_), SD_SEND);
}

namespace {

// The user (SID) of a process's token; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call is expected to fail; it is made for the size it writes. If size stays 0, the
    // second call is skipped and the result is empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        if (IsValidSid(user)) {
            const DWORD length = GetLengthSid(user);
            // User.Sid points into buffer, which goes when the function returns, so the SID's own
            // bytes are copied out. Two such copies can then be compared byte by byte.
            sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + length);
        }
    }
    CloseHandle(token);
    return sid;
}

} // namespace

// Goes from the connection's two ports to a table row, from the row to a process id, and from
// there to the user's SID. Apart from the case of owner 0, a step that fails gives false.
bool TcpConnection::peer_is_same_user() const {
    sockaddr_in local {}, peer {};
    int size = sizeof local;
    if (getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
    size = sizeof peer;
    if (getpeername(socket_of(handle_), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    // The TCP table with each connection's owning process: the peer's row is bound to its
    // port and connected to ours (ports in network order in both).
    ULONG bytes = 0;
    // Called without a buffer to learn how many bytes the table needs.
    GetExtendedTcpTable(nullptr, &bytes, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    std::vector<unsigned char> buffer(bytes);
    if (bytes == 0 ||
        GetExtendedTcpTable(buffer.data(), &bytes, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) != NO_ERROR)
        return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    DWORD owner = 0, state = 0;
    bool found = false;
    for (DWORD i = 0; i < table->dwNumEntries && !found; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // With our port 8080 and the peer's 51000, the wanted row has local port 51000 and remote
        // port 8080; our own row has them reversed and does not match. Only the low 16 bits of the
        // row's port fields hold the port, hence the casts.
        if (static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
            static_cast<u_short>(row.dwRemotePort) == local.sin_port) {
            owner = row.dwOwningPid;
            state = row.dwState;
            found = true;
        }
    }
    if (!found) return false;
    // Windows names the owner of every established connection; wine gives 0 for all of them,
    // a table that cannot tell (as a missing one on Linux). Windows too gives 0 for a
    // connection its owner has closed (TIME_WAIT): such a row is refused.
    if (owner == 0) return state == MIB_TCP_STATE_ESTAB;
    // The limited query right is enough for OpenProcessToken and is granted more readily than full
    // query access.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    // A process we may not even query runs as someone else.
    if (!process) return false;
    const std::vector<unsigned char> theirs = token_user(process);
    CloseHandle(process);
    // GetCurrentProcess returns a pseudo handle, which needs no CloseHandle.
    const std::vector<unsigned char> ours = token_user(GetCurrentProcess());
    // Two failed lookups would both be empty and compare equal, so an empty SID of our own must
    // refuse first.
    return !ours.empty() && theirs == ours;
}

NetResult TcpConnection::receive(std::string& buffer, std::size_t max_bytes, int timeout_ms) {
    if (!is_open()) return NetResult::failed;
    // Retries after WSAEWOULDBLOCK or WSAEINTR use up this same deadline, so they cannot lengthen
    // the call.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[4096];
    for (;;) {
        const NetResult ready = wait_for(socket_of(handle_), POLLRDNORM, deadline);
        if (ready != NetResult::ok) return ready;
        // The chunk size caps one read: with max_bytes 10000 at most 4096 bytes arrive per call,
        // and the caller calls again for more. A max_bytes of 0 must not be passed, since the
        // resulting 0 from recv means closed here.
        const int n = recv(socket_of(handle_), chunk, static_cast<int>(std::min(max_bytes, sizeof chunk)), 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            return NetResult::ok;
        }
        if (n == 0) return NetResult::closed;
        const int err = WSAGetLastError();
        if (err == WSAECONNRESET || err == WSAECONNABORTED) return NetResult::closed;
        if (err != WSAEWOULDBLOCK && err != WSAEINTR) return NetResult::failed;
    }
}

NetResult TcpConnection::send_all(const std::string& data, int timeout_ms) {
    if (!is_open()) return NetResult::failed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < data.size()) {
        // send takes its length as an int, so larger data goes in pieces of at most 1 MiB: 2.5 MiB
        // needs at least three calls.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
        const int n = send(socket_of(handle_), data.data() + done, chunk, 0);
        if (n >= 0) {
            // send may take less than the piece offered; the next round starts at the first byte
            // not yet taken.
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int err = WSAGetLastError();
        if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN) return NetResult::closed;
        if (err != WSAEWOULDBLOCK && err != WSAEINTR) return NetResult::failed;
        // Reached only when send could not proceed, so the timeout is spent waiting for room in
        // the socket buffer. On timed_out part of data may already have gone out, and the caller
        // is not told how much.
        const NetResult ready = wait_for(socket_of(handle_), POLLWRNORM, deadline);
        if (ready != NetResult::ok) return ready;
    }
    return NetResult::ok;
}

void TcpListener::close() {
    close_handle(handle_);
    // Keeps port() at 0 whenever no socket is held.
    port_ = 0;
}

bool TcpListener::listen_loopback(int port, int backlog, std::string& error) {
    // Gives up an earlier socket before anything can fail, so a false return always leaves the
    // listener closed.
    close();
    if (port < 0 || port > 65535) {
        error = "Port " + std::to_string(port) + " is out of range";
        return false;
    }
    const SOCKET s = new_socket();
    if (s == INVALID_SOCKET) {
        error = error_text(WSAGetLastError());
        return false;
    }
    // Windows lets a second socket with SO_REUSEADDR take over a bound port; exclusive use
    // keeps the callback port ours alone.
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, port);
    int size = sizeof addr;
    // Evaluation stops at the first failure, whose code is then read before closesocket can
    // replace it. getsockname must follow bind: for port 0 it is what puts the assigned port into
    // addr.
    if (!set_nonblocking(s) || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, backlog) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        error = error_text(WSAGetLastError());
        closesocket(s);
        return false;
    }
    // The members are set only after all steps have succeeded, and from here close() owns the
    // socket.
    handle_ = handle_of(s);
    port_ = ntohs(addr.sin_port);
    return true;
}

NetResult TcpListener::accept(TcpConnection& out, int timeout_ms) {
    if (!is_listening()) return NetResult::failed;
    WSAPOLLFD p {};
    p.fd = socket_of(handle_);
    p.events = POLLRDNORM;
    // Waits once for the whole timeout; a negative value would wait without limit.
    const int n = WSAPoll(&p, 1, timeout_ms);
    if (n == 0) return NetResult::timed_out;
    if (n < 0) return NetResult::failed;
    const SOCKET s = ::accept(socket_of(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        // The connection may have gone between the poll and the accept.
        const int err = WSAGetLastError();
        const bool transient =
            err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED;
        // A connection lost this way is no fault of the listener, so the caller is told timed_out
        // and can simply call again.
        return transient ? NetResult::timed_out : NetResult::failed;
    }
    // An accepted socket inherits the listener's non-blocking mode; the flag is set again so
    // that nothing depends on that.
    if (!set_nonblocking(s)) {
        closesocket(s);
        return NetResult::failed;
    }
    // A connection that out already held is closed by the move assignment.
    out = TcpConnection(handle_of(s));
    return NetResult::ok;
}

bool connect_loopback(int port, TcpConnection& out, std::string& error) {
    const SOCKET s = new_socket();
    if (s == INVALID_SOCKET) {
        error = error_text(WSAGetLastError());
        return false;
    }
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, port);
    // connect runs while the socket still blocks, so its result is final. In non-blocking mode it
    // would return WSAEWOULDBLOCK with the attempt still under way.
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !set_nonblocking(s)) {
        error = error_text(WSAGetLastError());
        closesocket(s);
        return false;
    }
    out = TcpConnection(handle_of(s));
    return true;
}

int probe_free_port() {
    const SOCKET s = new_socket();
    // Winsock codes are Windows system codes, so they go with system_category and not
    // generic_category.
    if (s == INVALID_SOCKET) throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, 0);
    int size = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        // Read before closesocket, which may set a new error code.
        const int err = WSAGetLastError();
        closesocket(s);
        throw std::system_error(err, std::system_category(), "bind");
    }
    // The port is free again from here on, so another process may take it before the caller binds
    // it.
    closesocket(s);
    return ntohs(addr.sin_port);
}

} // namespace platform
