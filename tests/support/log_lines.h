#pragma once
// Reading the program's log file in tests: lines "date time,ms - component - LEVEL - message"
// are given as "LEVEL message"; a line break inside a message stays in it as "\n".
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::test {

// The log lines of `component`, in file order. Raw lines (banners) are left out.
std::vector<std::string> log_messages(const std::filesystem::path& file,
                                      const std::string& component = "main");

// How many of those lines contain `part`.
std::size_t count_log_lines(const std::filesystem::path& file, const std::string& part,
                            const std::string& component = "main");

// Waits until at least `count` lines contain `part`; false when the limit passed first.
bool wait_for_log_line(const std::filesystem::path& file, const std::string& part, std::size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       const std::string& component = "main");

}  // namespace talmirone::test
