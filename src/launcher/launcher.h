#pragma once
// Talmirone_Command: hands one command ("/incoming", "/callstart", "/callend") to the running
// Talmirone over the loopback command channel and ends. It writes nothing, logs nothing, shows
// nothing and always ends with status 0. Standard library and OS sockets only. Single-threaded.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_channel.h"

namespace talmirone::launcher {

using command_channel::kCommandPort;
using command_channel::kSendLimit;

// Connects to 127.0.0.1:port, writes the command's bytes (no terminator) and closes, with one time
// limit for connecting and for writing. True when the bytes were written; false on any failure.
bool send_command(std::string_view command, std::uint16_t port = kCommandPort,
                  std::chrono::milliseconds limit = kSendLimit);

// Lower-cases a UTF-8 text: ASCII and the Latin-1 capitals (Ä, Ö, Ü, ...); other bytes stay as they are.
std::string lower_case(std::string_view utf8);

// The program: args are the command-line arguments after the program name, in UTF-8.
// Without an argument nothing happens; otherwise the first one is lower-cased and sent. Returns 0.
int run(const std::vector<std::string>& args);

// The command-line arguments after the program name, in UTF-8 (per OS).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace talmirone::launcher
