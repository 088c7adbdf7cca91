#include "whisper/model_locator.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace talmirone::whisper {

namespace fs = std::filesystem;

const std::vector<std::string>& model_publishers() {
  static const std::vector<std::string> p{"Systran", "guillaumekln"};
  return p;
}

std::string model_cache_entry_name(const std::string& publisher, const std::string& size) {
  return "models--" + publisher + "--faster-whisper-" + size;
}

fs::path default_hub_root() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
  };
  if (auto v = env("HF_HUB_CACHE"); !v.empty()) return fs::path(v);
  if (auto v = env("HF_HOME"); !v.empty()) return fs::path(v) / "hub";
  std::string home = env("HOME");
  if (home.empty()) home = env("USERPROFILE");
  return fs::path(home) / ".cache" / "huggingface" / "hub";
}

namespace {

bool has_model(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "model.bin", ec);
}

bool plain_name(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  return s.find_first_of("/\\:") == std::string::npos && s.find("..") == std::string::npos;
}

std::optional<fs::path> snapshot_of(const fs::path& entry) {
  std::error_code ec;
  const fs::path snaps = entry / "snapshots";
  std::ifstream ref(entry / "refs" / "main");
  std::string rev;
  if (ref && std::getline(ref, rev)) {
    while (!rev.empty() && (rev.back() == '\r' || rev.back() == ' ' || rev.back() == '\n')) rev.pop_back();
    if (plain_name(rev) && has_model(snaps / rev)) return snaps / rev;
  }
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (fs::directory_iterator it(snaps, ec), end; !ec && it != end; it.increment(ec)) {
    if (!has_model(it->path())) continue;
    auto t = fs::last_write_time(it->path() / "model.bin", ec);
    if (!best || t > best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

}  // namespace

std::optional<fs::path> locate_model(const std::string& size_or_folder, const fs::path& hub_root) {
  if (size_or_folder.empty()) return std::nullopt;
  const fs::path as_path(size_or_folder);
  if (has_model(as_path)) return as_path;
  if (!plain_name(size_or_folder)) return std::nullopt;
  const fs::path root = hub_root.empty() ? default_hub_root() : hub_root;
  for (const auto& publisher : model_publishers()) {
    if (auto snap = snapshot_of(root / model_cache_entry_name(publisher, size_or_folder))) return snap;
  }
  return std::nullopt;
}

}  // namespace talmirone::whisper
