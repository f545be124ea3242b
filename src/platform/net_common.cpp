// The parts of the socket classes that are the same on every system: who holds the handle.
// Closing it is the system's (net_posix.cpp, net_win32.cpp).
#include "platform/net.hpp"

#include <utility>

namespace platform {

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_SOCKET_HANDLE)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, INVALID_SOCKET_HANDLE);
    }
    return *this;
}

TcpConnection::~TcpConnection() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_SOCKET_HANDLE)), port_(std::exchange(other.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, INVALID_SOCKET_HANDLE);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

} // namespace platform
