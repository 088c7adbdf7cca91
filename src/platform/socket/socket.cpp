// The OS-independent part of TcpSocket: ownership. Opening, closing and I/O are in socket_*.cpp.
#include "platform/socket/socket.h"

namespace talmirone::net {

TcpSocket::~TcpSocket() { close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

bool TcpSocket::is_open() const { return handle_ != kInvalid; }

}  // namespace talmirone::net
