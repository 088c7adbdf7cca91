// Stands in for the softphone in tests: copied to the name microsip.exe, it is found in the process
// table by that name. On start it writes its working folder into "stand_in_started.txt" beside its
// executable (appending, one line per start), then waits until it is stopped (at most two minutes,
// so a forgotten copy cannot linger).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/paths.h"

int main() {
    namespace pf = talmirone::platform;
    {
        std::ofstream record(pf::executable_dir() / "stand_in_started.txt", std::ios::app | std::ios::binary);
        record << pf::path_to_utf8(std::filesystem::current_path()) << "\n";
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
