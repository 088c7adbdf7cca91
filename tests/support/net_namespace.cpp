#include "support/net_namespace.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace talmirone::test {

namespace {

// A namespace made by `unshare -n` holds the loopback device and nothing else; a machine's own
// namespace has its network devices. (/proc/self/net follows the process's namespace; /sys/class/net
// shows the namespace sysfs was mounted in.)
bool own_network_namespace() {
    std::ifstream in("/proc/self/net/dev");
    std::size_t devices = 0;
    bool loopback = false;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two heading lines
        ++devices;
        const auto name = line.substr(0, colon);
        loopback = loopback || name.find_first_not_of(' ') == name.find("lo");
    }
    return loopback && devices == 1;
}

}  // namespace

bool reserve_ports_in_own_network_namespace(const std::vector<std::uint16_t>& ports) {
    if (!own_network_namespace()) return false;
    const char* file = "/proc/sys/net/ipv4/ip_local_reserved_ports";
    std::string current;
    {
        std::ifstream in(file);
        std::getline(in, current);
    }
    // The file lists single ports and ranges ("47289-47290,50000"); a port inside a range counts.
    std::set<int> reserved;
    std::stringstream items(current);
    for (std::string item; std::getline(items, item, ',');) {
        const auto dash = item.find('-');
        try {
            const int from = std::stoi(item.substr(0, dash));
            const int to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
            for (int p = from; p <= to && p - from < 65536; ++p) reserved.insert(p);
        } catch (const std::exception&) {
        }
    }
    std::string wanted = current;
    bool missing = false;
    for (std::uint16_t p : ports) {
        if (reserved.count(p)) continue;
        missing = true;
        wanted += (wanted.empty() ? "" : ",") + std::to_string(p);
    }
    if (!missing) return true;
    std::ofstream out(file);
    out << wanted << "\n";
    out.close();
    return static_cast<bool>(out);
}

}  // namespace talmirone::test
