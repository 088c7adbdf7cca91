// talmirone-hub-fetch MODEL... [--cache DIR]: brings each model (a size name, a repository id) into
// the hub cache through the program's own hub client, exactly as the program fetches it, and prints
// one line per model: its snapshot folder. A model already complete in the cache asks no server.
// Endpoint: HF_ENDPOINT, else the public hub. Exit status: 0 when every model is there; 2 when the
// hub cannot be reached at all (nothing else failed); 1 on any other failure.
#include <cstdio>
#include <string>
#include <vector>

#include "hub/download/hub_client.h"
#include "hub/models/model_cache.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    using namespace talmirone;
    hub::DownloadOptions options;
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cache" && i + 1 < argc)
            options.cache_root = platform::utf8_to_path(argv[++i]);
        else
            models.push_back(a);
    }
    if (models.empty()) {
        std::fprintf(stderr, "usage: talmirone-hub-fetch MODEL... [--cache DIR]\n");
        return 1;
    }
    hub::TransferMeter meter;
    std::uint64_t last_tenth = 11;
    options.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        const std::string line = meter.update(done, total);
        const std::uint64_t tenth = total > 0 ? done * 10 / total : 0;
        if (tenth != last_tenth) std::fprintf(stderr, "  %s\n", line.c_str());  // every tenth of the way
        last_tenth = tenth;
    };
    options.on_source = [&](const std::string& repo) {
        meter = {};
        last_tenth = 11;
        std::fprintf(stderr, "hub-fetch: asking for %s\n", repo.c_str());
    };
    bool unreachable = false, failed = false;
    for (const auto& model : models) {
        try {
            const auto snap = hub::ensure_whisper_model(model, options);
            std::printf("%s\n", platform::path_to_utf8(snap).c_str());
        } catch (const hub::DownloadError& e) {
            std::fprintf(stderr, "hub-fetch: %s: %s (%s)\n", model.c_str(), e.what(), hub::failure_kind_name(e.kind()));
            (e.kind() == hub::FailureKind::unreachable ? unreachable : failed) = true;
        }
    }
    return failed ? 1 : unreachable ? 2 : 0;
}
