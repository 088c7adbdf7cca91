#pragma once
// TcpSocket: a small owning wrapper around one IPv4 TCP socket of the operating system, for the
// loopback command channel, the instance lock and the command launcher. Standard library and OS only
// (the launcher links nothing else).
//
// Every failure throws SocketError with a readable text; timeouts are failures too, except in
// accept(), which returns nothing when its limit passes. One socket is used by one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talmirone::net {

class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A connection attempt that nobody listens for (the port is closed).
class ConnectionRefused : public SocketError {
public:
    using SocketError::SocketError;
};

// A read or write that ran into its time limit.
class SocketTimeout : public SocketError {
public:
    using SocketError::SocketError;
};

class TcpSocket {
public:
    using Limit = std::optional<std::chrono::milliseconds>;  // nullopt: no limit

    // A fresh, unbound IPv4 stream socket.
    static TcpSocket create();

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool is_open() const;
    // Closes the socket; errors are ignored. Safe to call twice.
    void close() noexcept;

    // Lets a listening socket take its port again at once after a restart. On Windows the port is made
    // exclusive instead, so that no other process can bind it beside us.
    void set_reuse_address();
    // Makes the port exclusive where the OS allows sharing otherwise (Windows); nothing elsewhere.
    void set_exclusive_address();

    void bind(std::string_view ipv4_address, std::uint16_t port);
    void listen(int backlog);
    // The port actually bound (useful after binding port 0).
    std::uint16_t local_port() const;

    // Waits up to `limit` for a connection; nullopt when none came in time.
    std::optional<TcpSocket> accept(std::chrono::milliseconds limit);

    // Waits up to `limit` until at least one of the open sockets can be read without blocking (for
    // a listening socket: has a connection to accept; a closed or failed peer counts as readable).
    // Returns one flag per socket, all false when the limit passed. At most 64 sockets.
    static std::vector<bool> wait_readable(const std::vector<const TcpSocket*>& sockets,
                                           std::chrono::milliseconds limit);

    void connect(std::string_view ipv4_address, std::uint16_t port, Limit limit = std::nullopt);
    // Writes all bytes (one send call in the normal case) within the limit.
    void send_all(std::string_view bytes, Limit limit = std::nullopt);
    // One read of at most max_bytes; empty when the peer closed without writing.
    std::string receive(std::size_t max_bytes, Limit limit = std::nullopt);

private:
    using Handle = std::intptr_t;
    static constexpr Handle kInvalid = -1;
    explicit TcpSocket(Handle h) : handle_(h) {}
    Handle handle_ = kInvalid;
};

}  // namespace talmirone::net
