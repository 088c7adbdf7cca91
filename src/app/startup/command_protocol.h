#pragma once
// The program's side of the loopback command channel and the instance lock: the port and protocol
// shared with the launcher (base/command_channel.h) and the values only the program uses.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/command_channel.h"

namespace talmirone::startup {

using command_channel::kCallEnd;
using command_channel::kCallStart;
using command_channel::kCommandPort;
using command_channel::kIncoming;
using command_channel::kLockPort;
using command_channel::kMaxCommandBytes;
using command_channel::kReadLimit;
inline constexpr const char* kLoopback = command_channel::kHost;
// Room for a burst of connections between two accepts: with less, the system drops the surplus
// connection attempts and a client's retry comes a second later.
inline constexpr int kListenBacklog = 128;  // a burst of launchers at once fits
inline constexpr std::chrono::milliseconds kAcceptLimit{1000};
// The second start's connect and write; the running instance accepts at once, so this only bounds
// a hung exchange.
inline constexpr std::chrono::milliseconds kForwardLimit{5000};

// Component name of the start-up routine's log lines.
inline constexpr const char* kLogComponent = "main";

}  // namespace talmirone::startup
