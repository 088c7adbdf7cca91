// Stand-in for a program that only runs (copied under the names of the main program and the
// softphone by the uninstaller's tests): waits at most two minutes, then ends.
#include <chrono>
#include <thread>

int main() { std::this_thread::sleep_for(std::chrono::minutes(2)); }
