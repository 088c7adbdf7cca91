#pragma once
// How the installer speaks of the room an installation takes: the programs it copies and the
// Whisper model the main program fetches at its first start, named with its download size from
// the model sources table (hub/models/model_sources.h), the one place such sizes live. Used by the options
// and finish pages and for the installed README.txt. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>

namespace talmirone::installer {

struct InstallOptions;

// The bytes of what the run copies from the options' source folders (what is missing counts 0).
std::uintmax_t bytes_to_copy(const InstallOptions& options);

// The model and its download: "„medium“, ca. 1,5 GB"; a model of the user's own (a repository or
// folder) has no size of ours: "„someone/whisper-de“".
std::string model_download_text(const std::string& model);

// Whether the model is in the hub cache already (the main program then fetches nothing).
bool model_already_present(const std::string& model);

// "Benötigter Speicherplatz: ca. 1,6 GB (Programm ca. 40 MB, dazu beim ersten Start das
// Whisper-Modell „medium“, ca. 1,5 GB)"; a model already present adds nothing.
std::string space_needed_text(std::uintmax_t program_bytes, const std::string& model, bool model_present);

// The finish page's line about the model: that it is fetched at the first start, with its size,
// or that it is there already.
std::string first_start_model_note(const std::string& model, bool model_present);

// The README.txt as installed: the resource's text with "@WHISPER_MODEL@" replaced by the
// model's download text.
std::string installed_readme_text(std::string resource_text, const std::string& model);

}  // namespace talmirone::installer
