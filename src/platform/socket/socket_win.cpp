#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "platform/socket/socket.h"
#include "base/wide_text_win.h"

namespace talmirone::net {

namespace {

void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw SocketError("WSAStartup fehlgeschlagen");
    });
}

std::string error_text(int code) {
    std::string message = platform::system_message_utf8(static_cast<unsigned long>(code));
    if (message.empty()) message = "unknown error";
    return "[WinError " + std::to_string(code) + "] " + message;
}

[[noreturn]] void fail(int code) {
    if (code == WSAECONNREFUSED) throw ConnectionRefused(error_text(code));
    throw SocketError(error_text(code));
}
[[noreturn]] void fail_last() { fail(::WSAGetLastError()); }

SOCKET sock_of(std::intptr_t h) { return static_cast<SOCKET>(h); }

sockaddr_in make_address(std::string_view ipv4_address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string text(ipv4_address);
    if (::inet_pton(AF_INET, text.c_str(), &addr.sin_addr) != 1)
        throw SocketError("Ungültige IPv4-Adresse: " + text);
    return addr;
}

// Waits until the socket is readable (or writable); false when the limit passed first.
// A negative limit waits without end.
bool wait_for(SOCKET s, bool write, long long ms, bool* failed = nullptr) {
    fd_set set, errors;
    FD_ZERO(&set);
    FD_ZERO(&errors);
    FD_SET(s, &set);
    FD_SET(s, &errors);
    timeval tv{};
    if (ms >= 0) {
        tv.tv_sec = static_cast<long>(ms / 1000);
        tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    }
    int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, ms >= 0 ? &tv : nullptr);
    if (r == SOCKET_ERROR) fail_last();
    if (failed) *failed = FD_ISSET(s, &errors);
    return r > 0;
}

void set_blocking(SOCKET s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    if (::ioctlsocket(s, FIONBIO, &mode) != 0) fail_last();
}

}  // namespace

TcpSocket TcpSocket::create() {
    ensure_winsock();
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) fail_last();
    return TcpSocket(static_cast<Handle>(s));
}

void TcpSocket::close() noexcept {
    if (handle_ == kInvalid) return;
    ::closesocket(sock_of(handle_));
    handle_ = kInvalid;
}

// Windows rebinds a listening port at once without SO_REUSEADDR, and SO_REUSEADDR there would let
// another process bind the same port beside us, so the port is made exclusive instead.
void TcpSocket::set_reuse_address() { set_exclusive_address(); }

void TcpSocket::set_exclusive_address() {
    BOOL on = TRUE;
    if (::setsockopt(sock_of(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        fail_last();
}

void TcpSocket::bind(std::string_view ipv4_address, std::uint16_t port) {
    sockaddr_in addr = make_address(ipv4_address, port);
    if (::bind(sock_of(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail_last();
}

void TcpSocket::listen(int backlog) {
    if (::listen(sock_of(handle_), backlog) != 0) fail_last();
}

std::uint16_t TcpSocket::local_port() const {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(sock_of(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail_last();
    return ntohs(addr.sin_port);
}

std::optional<TcpSocket> TcpSocket::accept(std::chrono::milliseconds limit) {
    if (!wait_for(sock_of(handle_), false, limit.count())) return std::nullopt;
    SOCKET s = ::accept(sock_of(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK || code == WSAECONNRESET) return std::nullopt;
        fail(code);
    }
    return TcpSocket(static_cast<Handle>(s));
}

std::vector<bool> TcpSocket::wait_readable(const std::vector<const TcpSocket*>& sockets,
                                           std::chrono::milliseconds limit) {
    if (sockets.size() > FD_SETSIZE) throw SocketError("zu viele Sockets für eine Wartestelle");
    fd_set set;
    FD_ZERO(&set);
    for (const TcpSocket* s : sockets) FD_SET(sock_of(s->handle_), &set);
    timeval tv{};
    tv.tv_sec = static_cast<long>(limit.count() / 1000);
    tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
    if (::select(0, &set, nullptr, nullptr, &tv) == SOCKET_ERROR) fail_last();
    std::vector<bool> ready;
    for (const TcpSocket* s : sockets) ready.push_back(FD_ISSET(sock_of(s->handle_), &set) != 0);
    return ready;
}

void TcpSocket::connect(std::string_view ipv4_address, std::uint16_t port, Limit limit) {
    sockaddr_in addr = make_address(ipv4_address, port);
    SOCKET s = sock_of(handle_);
    if (!limit) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail_last();
        return;
    }
    set_blocking(s, false);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) fail(code);
        bool failed = false;
        if (!wait_for(s, true, limit->count(), &failed) && !failed) throw SocketTimeout("timed out");
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) fail_last();
        if (err != 0) fail(err);
    }
    set_blocking(s, true);
}

void TcpSocket::send_all(std::string_view bytes, Limit limit) {
    SOCKET s = sock_of(handle_);
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (!bytes.empty()) {
        if (limit) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0 || !wait_for(s, true, left.count())) throw SocketTimeout("timed out");
        }
        int n = ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR) fail_last();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string TcpSocket::receive(std::size_t max_bytes, Limit limit) {
    SOCKET s = sock_of(handle_);
    if (limit && !wait_for(s, false, limit->count())) throw SocketTimeout("timed out");
    std::string buffer(max_bytes, '\0');
    int n = ::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n == SOCKET_ERROR) fail_last();
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

}  // namespace talmirone::net
