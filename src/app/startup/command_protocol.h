#pragma once
// Fixed values of the loopback command channel and the instance lock. One connection carries one
// command: the client connects, writes the command's UTF-8 bytes (no length, terminator or line end)
// and closes; the server never answers.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talmirone::startup {

inline constexpr const char* kLoopback = "127.0.0.1";
inline constexpr std::uint16_t kLockPort = 47289;     // bound, never listening: the instance lock
inline constexpr std::uint16_t kCommandPort = 47290;  // the command listener
// Room for a burst of connections between two accepts: with less, the system drops the surplus
// connection attempts and a client's retry comes a second later.
inline constexpr int kListenBacklog = 16;
inline constexpr std::size_t kMaxCommandBytes = 1024;  // one read per connection
inline constexpr std::chrono::milliseconds kAcceptLimit{1000};
// A client that connects and stays silent is dropped after this, so it cannot block the channel.
inline constexpr std::chrono::milliseconds kReadLimit{2000};
// The second start's connect and write; the running instance accepts at once, so this only bounds
// a hung exchange.
inline constexpr std::chrono::milliseconds kForwardLimit{5000};

inline constexpr const char* kIncoming = "/incoming";
inline constexpr const char* kCallStart = "/callstart";
inline constexpr const char* kCallEnd = "/callend";

// Component name of the start-up routine's log lines.
inline constexpr const char* kLogComponent = "main";

}  // namespace talmirone::startup
