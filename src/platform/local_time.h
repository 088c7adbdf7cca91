#pragma once
// Broken-down local time of a calendar time (thread-safe replacement for std::localtime).
#include <ctime>

namespace talmirone::platform {

std::tm local_time(std::time_t t);

}  // namespace talmirone::platform
