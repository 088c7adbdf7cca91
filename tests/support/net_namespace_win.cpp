#include "support/net_namespace.h"

namespace talmirone::test {

// Windows tests run under wine in the machine's own network namespace: nothing to reserve.
bool reserve_ports_in_own_network_namespace(const std::vector<std::uint16_t>&) { return false; }

}  // namespace talmirone::test
