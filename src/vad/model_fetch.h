#pragma once
// Fetching the voice-activity model into its cache and checking it against known SHA-256 values.
// Blocking; any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone {

// Makes sure `file` holds a model whose SHA-256 is one of `known_hashes`. A present file with an
// unknown hash is removed and fetched again; a missing file is fetched from `url` into a temporary
// file beside it (at most 32 MiB), checked, and only then renamed into place. Throws std::runtime_error with
// a clear text (download failed, unknown checksum); nothing unchecked is left in the cache.
void ensure_verified_model(const std::filesystem::path& file, const std::string& url,
                           const std::vector<std::string>& known_hashes);

}  // namespace talmirone
