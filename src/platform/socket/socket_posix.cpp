#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/socket/socket.h"

namespace talmirone::net {

namespace {

std::string error_text(int code) { return "[Errno " + std::to_string(code) + "] " + std::strerror(code); }

[[noreturn]] void fail(int code) {
    if (code == ECONNREFUSED) throw ConnectionRefused(error_text(code));
    throw SocketError(error_text(code));
}
[[noreturn]] void fail_last() { fail(errno); }

sockaddr_in make_address(std::string_view ipv4_address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string text(ipv4_address);
    if (::inet_pton(AF_INET, text.c_str(), &addr.sin_addr) != 1)
        throw SocketError("Ungültige IPv4-Adresse: " + text);
    return addr;
}

int timeout_ms(TcpSocket::Limit limit) { return limit ? static_cast<int>(limit->count()) : -1; }

// Waits for `events`; false when the limit passed first.
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) fail_last();
    }
}

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

TcpSocket TcpSocket::create() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail_last();
    return TcpSocket(fd);
}

void TcpSocket::close() noexcept {
    if (handle_ == kInvalid) return;
    ::close(fd_of(handle_));
    handle_ = kInvalid;
}

void TcpSocket::set_reuse_address() {
    int on = 1;
    if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail_last();
}

void TcpSocket::set_exclusive_address() {}

void TcpSocket::bind(std::string_view ipv4_address, std::uint16_t port) {
    sockaddr_in addr = make_address(ipv4_address, port);
    if (::bind(fd_of(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail_last();
}

void TcpSocket::listen(int backlog) {
    if (::listen(fd_of(handle_), backlog) != 0) fail_last();
}

std::uint16_t TcpSocket::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail_last();
    return ntohs(addr.sin_port);
}

std::optional<TcpSocket> TcpSocket::accept(std::chrono::milliseconds limit) {
    if (!wait_for(fd_of(handle_), POLLIN, static_cast<int>(limit.count()))) return std::nullopt;
    for (;;) {
        int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return TcpSocket(fd);
        if (errno == EINTR) continue;
        // The peer gave up between poll and accept: treat it like no connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::nullopt;
        fail_last();
    }
}

std::vector<bool> TcpSocket::wait_readable(const std::vector<const TcpSocket*>& sockets,
                                           std::chrono::milliseconds limit) {
    std::vector<pollfd> fds;
    for (const TcpSocket* s : sockets) fds.push_back(pollfd{fd_of(s->handle_), POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, left.count())));
        if (r >= 0) break;
        if (errno != EINTR) fail_last();
    }
    std::vector<bool> ready;
    for (const pollfd& p : fds) ready.push_back((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0);
    return ready;
}

void TcpSocket::connect(std::string_view ipv4_address, std::uint16_t port, Limit limit) {
    sockaddr_in addr = make_address(ipv4_address, port);
    int fd = fd_of(handle_);
    if (!limit) {
        int r;
        do r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        while (r != 0 && errno == EINTR);
        if (r != 0) fail_last();
        return;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail_last();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) fail_last();
        if (!wait_for(fd, POLLOUT, timeout_ms(limit))) throw SocketTimeout("timed out");
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) fail_last();
        if (err != 0) fail(err);
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) fail_last();
}

void TcpSocket::send_all(std::string_view bytes, Limit limit) {
    int fd = fd_of(handle_);
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (!bytes.empty()) {
        if (limit) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0 || !wait_for(fd, POLLOUT, static_cast<int>(left.count())))
                throw SocketTimeout("timed out");
        }
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (limit ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail_last();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string TcpSocket::receive(std::size_t max_bytes, Limit limit) {
    int fd = fd_of(handle_);
    if (limit && !wait_for(fd, POLLIN, timeout_ms(limit))) throw SocketTimeout("timed out");
    std::string buffer(max_bytes, '\0');
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (errno != EINTR) fail_last();
    }
}

}  // namespace talmirone::net
