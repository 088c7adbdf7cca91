#include "vad/silero_vad.h"

namespace talmirone {
std::string sha256_file(const std::filesystem::path&) { return {}; }
}  // namespace talmirone
