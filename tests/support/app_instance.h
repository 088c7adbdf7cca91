#pragma once
// Helpers for tests that start the real Talmirone: an environment that gives it a user-data tree of
// its own and keeps it off the network, and a wait for the fixed ports of an earlier instance.
#include <filesystem>
#include <map>
#include <string>

namespace talmirone::test {

// LOCALAPPDATA, TMP, HOME and the caches under `dir` (TMP and HOME are created), model downloads
// pointed at a closed local port, the offscreen platform. The user data then lies in
// dir/local/Talmirone and the log in dir/local/Talmirone/temp_audio/nadrelo.log.
std::map<std::string, std::string> isolated_app_env(const std::filesystem::path& dir);

// Takes 47289 and 47290 out of the ephemeral ports of the test's own network namespace (see
// net_namespace.h), then waits (up to 10 s) until the instance lock 127.0.0.1:47289 and the command
// port 127.0.0.1:47290 can be bound again: an instance of an earlier test may still be going down,
// or another test's connection may still hold one of them as its source port.
void wait_for_free_app_ports();

}  // namespace talmirone::test
