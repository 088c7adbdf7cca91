#include "core/atomic_file.h"

#include <stdexcept>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/paths.h"

namespace talmirone {

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    try {
        platform::write_file_replacing(path, bytes);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Datei " + platform::path_to_utf8(path) +
                                 " konnte nicht geschrieben werden: " + e.code().message());
    }
}

}  // namespace talmirone
