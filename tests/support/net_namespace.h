#pragma once
// The tests' network namespace. Tests that use the program's fixed ports (47289, 47290) run in a
// network namespace of their own (`unshare -n`), where the other tests' loopback connections take
// their source ports from the same ephemeral range: a connection that happened to get 47290 made a
// starting program believe that a running instance listened there. In a namespace of the test's
// own (only the loopback device, root), reserve_ports_in_own_network_namespace() takes the ports
// out of that range; on the machine's own namespace, and on Windows, it changes nothing.
#include <cstdint>
#include <vector>

namespace talmirone::test {

// True when the ports are reserved (now or before) in a namespace of the test's own.
bool reserve_ports_in_own_network_namespace(const std::vector<std::uint16_t>& ports);

}  // namespace talmirone::test
