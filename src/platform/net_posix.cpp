/*
 * Runs loopback TCP on poll and non-blocking descriptors. A descriptor comes from listen_loopback,
 * accept or connect_loopback, is closed by that function if a step fails, and otherwise passes to
 * a TcpListener or TcpConnection that closes it later. receive and send_all try the system call,
 * turn errno into a NetResult, and share wait_for, which measures one deadline across all retries.
 * peer_is_same_user stands apart: it finds the other end of the connection in the kernel's socket
 * table and compares user ids.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// Writing to a peer that has gone must fail with EPIPE, not end the process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Here the protection has to come from the socket option that no_sigpipe sets.
constexpr int SEND_FLAGS = 0;
#endif

// Called on each descriptor before it goes to a TcpConnection, since send_all writes to it later.
// The body is empty where SO_NOSIGPIPE does not exist, which is why fd may be unused.
void no_sigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

int fd_of(SocketHandle handle) { return static_cast<int>(handle); }

// The current flags are read first so that O_NONBLOCK is added to them and does not replace them.
// Non-blocking mode keeps recv, send and accept from hanging when the readiness poll reported has
// gone; FD_CLOEXEC keeps the descriptor out of programs started by exec.
bool set_nonblocking_cloexec(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The address comes in host order, as INADDR_LOOPBACK is defined, and is swapped here. The port
// must lie in 0 to 65535, because the cast keeps only the low 16 bits: 65616 would become 80.
sockaddr_in ipv4_address(in_addr_t address, int port) {
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

std::string error_text(int err) { return std::generic_category().message(err); }

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 1.9 ms left gives 1. A passed deadline gives 0 and not a
// negative number, which poll would take as waiting without limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the events on fd until the deadline; EINTR makes it look again with the time left.
NetResult wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p {fd, events, 0};
        const int n = poll(&p, 1, remaining_ms(deadline));
        // poll also returns a positive count for a hang-up or an error on the socket. That counts
        // as ok here, and the recv or send that follows reports what happened.
        if (n > 0) return NetResult::ok;
        if (n == 0) return NetResult::timed_out;
        if (errno != EINTR) return NetResult::failed;
        if (Clock::now() >= deadline) return NetResult::timed_out;
    }
}

// Resetting the caller's handle makes a second close do nothing; otherwise it could close an
// unrelated descriptor that had been given the same number.
void close_handle(SocketHandle& handle) {
    if (handle != INVALID_SOCKET_HANDLE) {
        ::close(fd_of(handle));
        handle = INVALID_SOCKET_HANDLE;
    }
}

} // namespace

void TcpConnection::close() { close_handle(handle_); }

void TcpConnection::shutdown_send() {
    if (is_open()) ::shutdown(fd_of(handle_), SHUT_WR);
}

// Both ends of a loopback connection are sockets of this machine, so the peer's own socket has a
// row in the table with the two ports the other way round from ours. The uid in that row is
// compared with our effective user id.
bool TcpConnection::peer_is_same_user() const {
#ifdef __linux__
    sockaddr_in local {}, peer {};
    socklen_t size = sizeof local;
    if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
    size = sizeof peer;
    if (::getpeername(fd_of(handle_), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    const unsigned ours = ntohs(local.sin_port), theirs = ntohs(peer.sin_port);
    std::ifstream table("/proc/net/tcp");
    if (!table) return true;
    // "sl local_address rem_address st queues timer retransmits uid ...", addresses as
    // HEXADDR:HEXPORT. The peer's socket is the one bound to its port, connected to ours.
    const auto port_of = [](const std::string& address) {
        // The port is the hexadecimal part after the colon: "0100007F:1F90" gives 0x1F90, which is
        // 8080. Text without a colon gives 0.
        const auto colon = address.find(':');
        return colon == std::string::npos ? 0ul : std::strtoul(address.c_str() + colon + 1, nullptr, 16);
    };
    std::string line;
    // Drops the heading line.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (port_of(local_address) == theirs && port_of(remote_address) == ours) return uid == ::geteuid();
    }
    return false;
#else
    return true;
#endif
}

NetResult TcpConnection::receive(std::string& buffer, std::size_t max_bytes, int timeout_ms) {
    if (!is_open()) return NetResult::failed;
    // Fixed once before the loop, so a wake-up that brings no data does not start the timeout
    // afresh.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[4096];
    for (;;) {
        const NetResult ready = wait_for(fd_of(handle_), POLLIN, deadline);
        if (ready != NetResult::ok) return ready;
        // One call takes at most 4096 bytes, even when max_bytes is larger. max_bytes must be
        // above 0, as a recv of zero bytes returns 0 and would be read as closed.
        const ssize_t n = recv(fd_of(handle_), chunk, std::min(max_bytes, sizeof chunk), 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            return NetResult::ok;
        }
        if (n == 0) return NetResult::closed;
        if (errno == ECONNRESET) return NetResult::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return NetResult::failed;
    }
}

NetResult TcpConnection::send_all(const std::string& data, int timeout_ms) {
    if (!is_open()) return NetResult::failed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < data.size()) {
        // Sends first and waits only when the socket buffer is full. A partial write moves done
        // forward: if 3000 of 5000 bytes are taken, the next call offers the remaining 2000. Empty
        // data gives ok without any call.
        const ssize_t n = send(fd_of(handle_), data.data() + done, data.size() - done, SEND_FLAGS);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) return NetResult::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return NetResult::failed;
        const NetResult ready = wait_for(fd_of(handle_), POLLOUT, deadline);
        if (ready != NetResult::ok) return ready;
    }
    return NetResult::ok;
}

void TcpListener::close() {
    close_handle(handle_);
    port_ = 0;
}

bool TcpListener::listen_loopback(int port, int backlog, std::string& error) {
    // Listening again on the same object first gives up the old socket, and a failure below leaves
    // the listener closed with port 0.
    close();
    if (port < 0 || port > 65535) {
        error = "Port " + std::to_string(port) + " is out of range";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = error_text(errno);
        return false;
    }
    // Lets a port whose last connection is still in TIME_WAIT be bound again at once; on
    // POSIX systems this never lets two sockets listen on one port.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, port);
    socklen_t size = sizeof addr;
    // The order matters: bind must precede listen, and getsockname comes last to overwrite addr
    // with the port really assigned, which is the only way to learn it when port was 0. The first
    // failing step leaves its errno for the text, read before close can change it.
    if (!set_nonblocking_cloexec(fd) || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        error = error_text(errno);
        ::close(fd);
        return false;
    }
    handle_ = fd;
    port_ = ntohs(addr.sin_port);
    return true;
}

NetResult TcpListener::accept(TcpConnection& out, int timeout_ms) {
    if (!is_listening()) return NetResult::failed;
    pollfd p {fd_of(handle_), POLLIN, 0};
    // A timeout of 0 only looks, and a negative one would wait without limit.
    const int n = poll(&p, 1, timeout_ms);
    if (n == 0 || (n < 0 && errno == EINTR)) return NetResult::timed_out;
    if (n < 0) return NetResult::failed;
    const int fd = ::accept(fd_of(handle_), nullptr, nullptr);
    if (fd < 0) {
        // The connection may have gone between poll and accept.
        const bool transient =
            errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO;
        return transient ? NetResult::timed_out : NetResult::failed;
    }
    if (!set_nonblocking_cloexec(fd)) {
        ::close(fd);
        return NetResult::failed;
    }
    no_sigpipe(fd);
    // The move assignment closes any connection out was still holding.
    out = TcpConnection(fd);
    return NetResult::ok;
}

bool connect_loopback(int port, TcpConnection& out, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = error_text(errno);
        return false;
    }
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, port);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    // Non-blocking mode is set only once the connection stands; set earlier, connect would return
    // EINPROGRESS at once without a finished connection.
    if (rc != 0 || !set_nonblocking_cloexec(fd)) {
        error = error_text(errno);
        ::close(fd);
        return false;
    }
    no_sigpipe(fd);
    out = TcpConnection(fd);
    return true;
}

int probe_free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr = ipv4_address(INADDR_LOOPBACK, 0);
    socklen_t size = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        // Saved because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "bind");
    }
    ::close(fd);
    // addr now holds the assigned port. Nothing reserves it after the close, so the caller's later
    // bind can still find it taken.
    return ntohs(addr.sin_port);
}

} // namespace platform
