#pragma once
// TCP sockets on the IPv4 loopback address, the only network address varmo itself listens on
// or connects to (the HTTP client reaches the services through libcurl). Expected failures
// (a port that cannot be bound, a peer that goes silent or away) are return values with a
// one-line text; only probe_free_port throws, as its caller has nothing to fall back on.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

/// The operating system's handle of an open socket (a file descriptor here, a SOCKET on
/// Windows); INVALID_SOCKET_HANDLE when none is held.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

/// What waiting on a socket came to.
enum class NetResult { ok, timed_out, closed, failed };

/// One accepted or connected TCP stream; closed when the object goes. Move-only.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(SocketHandle handle) : handle_(handle) {}
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    /// True while a socket is held.
    bool is_open() const { return handle_ != INVALID_SOCKET_HANDLE; }

    /// Waits up to timeout_ms for data and appends what arrived (at most max_bytes) to
    /// buffer: ok when something arrived, closed when the peer ended its side, timed_out or
    /// failed otherwise.
    NetResult receive(std::string& buffer, std::size_t max_bytes, int timeout_ms);

    /// Writes all of data, waiting at most timeout_ms for room in all; never raises SIGPIPE.
    /// ok, timed_out, closed (the peer went away) or failed.
    NetResult send_all(const std::string& data, int timeout_ms);

    /// Ends our side for writing, so the peer reads end-of-stream, while still reading.
    void shutdown_send();

    /// Closes the socket; harmless when none is held.
    void close();

    /// True when the process at the other end of this loopback connection runs as the same
    /// user as we do, so that another user's process cannot pass for the connect redirect
    /// (Linux: the owner of the peer's socket in /proc/net/tcp; Windows: the owner of the
    /// peer's process in the TCP table). False when the owner differs or cannot be found;
    /// true where the system has no such table to ask.
    bool peer_is_same_user() const;

private:
    SocketHandle handle_ = INVALID_SOCKET_HANDLE;
};

/// A listening TCP socket bound to 127.0.0.1. Move-only; closed when the object goes.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    /// Binds 127.0.0.1:port (0: any free port) and starts listening with the given backlog,
    /// so that connections are queued from now on. False with a text in error (for instance
    /// "Address already in use") when the socket cannot be made, bound or put to listen.
    bool listen_loopback(int port, int backlog, std::string& error);

    /// The port listened on, or 0 when not listening.
    int port() const { return port_; }

    /// True while listening.
    bool is_listening() const { return handle_ != INVALID_SOCKET_HANDLE; }

    /// Waits up to timeout_ms for a connection and accepts it into out: ok, timed_out, or
    /// failed (an interrupted wait counts as timed_out, so the caller simply looks again).
    NetResult accept(TcpConnection& out, int timeout_ms);

    /// Stops listening; harmless when not listening.
    void close();

private:
    SocketHandle handle_ = INVALID_SOCKET_HANDLE;
    int port_ = 0;
};

/// Connects to 127.0.0.1:port. False with a text in error when the connection is refused or
/// fails.
bool connect_loopback(int port, TcpConnection& out, std::string& error);

/// Binds an IPv4 TCP socket to 127.0.0.1 and port 0 (the address the callback server will
/// listen on; varmo binds no other), reads the port the operating system assigned and closes
/// the socket again. Throws std::system_error when any of the socket operations fails.
int probe_free_port();

} // namespace platform
