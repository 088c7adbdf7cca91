// The CPUs the process may use, from its affinity mask (also under wine for the Windows side).
#include <gtest/gtest.h>

#include <thread>

#include "platform/cpus.h"

namespace talmirone::platform {
namespace {

TEST(Cpus, UsableCountLiesWithinTheMachine) {
    const int n = usable_cpu_count();
    EXPECT_GE(n, 1);
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0) {
        EXPECT_LE(n, static_cast<int>(hw));
    }
}

}  // namespace
}  // namespace talmirone::platform
