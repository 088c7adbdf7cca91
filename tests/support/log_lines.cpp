#include "support/log_lines.h"

#include <thread>

#include "support/scratch_dir.h"

namespace talmirone::test {

namespace {
// "2026-01-02 03:04:05,678 - " opens every formatted line.
bool opens_line(const std::string& line) {
    return line.size() > 26 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[19] == ',' &&
           line.compare(23, 3, " - ") == 0;
}
}  // namespace

std::vector<std::string> log_messages(const std::filesystem::path& file, const std::string& component) {
    std::vector<std::string> out;
    const std::string all = read_file_bytes(file);
    const std::string marker = " - " + component + " - ";
    bool continuing = false;  // the previous line was one of ours
    std::size_t pos = 0;
    while (pos < all.size()) {
        // Printed text that went into the file may end its lines with a bare LF.
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        if (!opens_line(line)) {
            if (continuing) out.back() += "\n" + line;
            continue;
        }
        continuing = line.compare(23, marker.size(), marker) == 0;
        if (!continuing) continue;
        const std::string rest = line.substr(23 + marker.size());
        const auto dash = rest.find(" - ");
        out.push_back(rest.substr(0, dash) + " " + (dash == std::string::npos ? "" : rest.substr(dash + 3)));
    }
    return out;
}

std::size_t count_log_lines(const std::filesystem::path& file, const std::string& part,
                            const std::string& component) {
    std::size_t n = 0;
    for (const auto& m : log_messages(file, component)) n += m.find(part) != std::string::npos;
    return n;
}

bool wait_for_log_line(const std::filesystem::path& file, const std::string& part, std::size_t count,
                       std::chrono::milliseconds limit, const std::string& component) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count_log_lines(file, part, component) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace talmirone::test
