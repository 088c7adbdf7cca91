#include "installer/run/model_note.h"

#include <system_error>

#include "hub/models/model_cache.h"
#include "hub/models/model_sources.h"
#include "installer/run/install_layout.h"
#include "installer/run/install_run.h"

namespace talmirone::installer {

namespace fs = std::filesystem;

namespace {

std::uintmax_t file_bytes(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

int megabytes(std::uintmax_t bytes) { return static_cast<int>((bytes + 500'000) / 1'000'000); }

std::string quoted(const std::string& model) { return "„" + model + "“"; }

}  // namespace

std::uintmax_t bytes_to_copy(const InstallOptions& o) {
    std::uintmax_t total = 0;
    for (const std::string& name : program_files()) total += file_bytes(o.source_path / name);
    total += file_bytes(o.source_path / kVoiceModelFile);
    for (const char* name : kDocumentFiles) total += file_bytes(o.documents_dir / name);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(o.app_resources_dir, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec)) total += file_bytes(it->path());
    return total;
}

std::string model_download_text(const std::string& model) {
    const std::optional<int> mb = hub::whisper_model_megabytes(model);
    if (!mb) return quoted(model);
    return quoted(model) + ", ca. " + hub::approximate_size_text(*mb);
}

bool model_already_present(const std::string& model) {
    return hub::find_whisper_model_entry(model).has_value();
}

std::string space_needed_text(std::uintmax_t program_bytes, const std::string& model, bool model_present) {
    const int program_mb = std::max(megabytes(program_bytes), 1);
    if (model_present)
        return "Benötigter Speicherplatz: ca. " + hub::approximate_size_text(program_mb) +
               " (das Whisper-Modell " + quoted(model) + " ist schon vorhanden)";
    const std::optional<int> model_mb = hub::whisper_model_megabytes(model);
    return "Benötigter Speicherplatz: ca. " + hub::approximate_size_text(program_mb + model_mb.value_or(0)) +
           " (Programm ca. " + hub::approximate_size_text(program_mb) +
           ", dazu beim ersten Start das Whisper-Modell " + model_download_text(model) + ")";
}

std::string first_start_model_note(const std::string& model, bool model_present) {
    if (model_present) return "• Das Whisper-KI-Modell " + quoted(model) + " ist schon vorhanden";
    return "• Beim ersten Start wird das Whisper-KI-Modell heruntergeladen\n  (" +
           model_download_text(model) + "; je nach Verbindung einige Minuten)";
}

std::string installed_readme_text(std::string text, const std::string& model) {
    const std::string marker = "@WHISPER_MODEL@";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, marker.size(), model_download_text(model));
    return text;
}

}  // namespace talmirone::installer
