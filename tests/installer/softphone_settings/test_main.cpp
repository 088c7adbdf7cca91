// These tests stop processes named microsip.exe: on Linux they run in a PID namespace of their own.
#include <gtest/gtest.h>

#include "support/pid_namespace.h"

int main(int argc, char** argv) {
    talmirone::test::enter_own_pid_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
