#pragma once
// The loopback command channel between the launcher (Talmirone_Command) and the running program,
// and the instance lock beside it: both sides take their port and protocol from here. One
// connection carries one command: the client connects, writes the command's UTF-8 bytes (no length,
// terminator or line end) and closes; the server never answers.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talmirone::command_channel {

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr std::uint16_t kLockPort = 47289;      // bound, never listening: the instance lock
inline constexpr std::uint16_t kCommandPort = 47290;   // the program's command listener
inline constexpr std::size_t kMaxCommandBytes = 1024;  // the server reads once, at most this much
// A client that connects and stays silent is dropped after this, so it cannot block the channel.
inline constexpr std::chrono::milliseconds kReadLimit{2000};
// The launcher's whole exchange (connect and write): the softphone waits for it.
inline constexpr std::chrono::milliseconds kSendLimit{2000};

inline constexpr const char* kIncoming = "/incoming";
inline constexpr const char* kCallStart = "/callstart";
inline constexpr const char* kCallEnd = "/callend";

}  // namespace talmirone::command_channel
