#pragma once
// Sizes and removals of the uninstaller. None of these throws: sizes fall back to 0 and removals
// answer false with a message. Symbolic links are never followed: a link is counted as nothing and
// removed as a link, so nothing outside the folder is measured or deleted. Any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::uninstall {

struct RemovalResult {
    bool success = false;
    std::string message;  // "Erfolgreich entfernt", "Verzeichnis existiert nicht", "Fehler: ..."
};

// Sum of the sizes of all regular files anywhere below folder, in megabytes (bytes / 1048576). A file
// whose size cannot be read is left out; any other failure (folder missing or unreadable) gives 0.
double calculate_dir_size(const std::filesystem::path& folder);

// Number of regular files anywhere below folder (what removing it removes); 0 when it is missing.
std::size_t count_files(const std::filesystem::path& folder);

// Number of files matching *.json directly in folder; 0 when it is missing.
std::size_t count_json_files(const std::filesystem::path& folder);

// Removes a folder with all its content / one file.
RemovalResult remove_directory_safe(const std::filesystem::path& folder);
RemovalResult remove_file_safe(const std::filesystem::path& file);

// Deletes everything below and including folder that can be deleted, skipping the rest. Answers
// whether folder is gone afterwards.
bool remove_tree_best_effort(const std::filesystem::path& folder);

// The model folders of a hub cache: exactly the entries of the model sources table (every source of
// every size) and, when user_data's config.json names a repository of the user's choice, that
// repository's entry. Entries of other repositories, and a model folder the user chose elsewhere,
// are never among them.
std::vector<std::filesystem::path> whisper_model_folders(const std::filesystem::path& cache,
                                                         const std::filesystem::path& user_data = {});

// The model that config.json in user_data names ("whisper_model"), or empty when there is none or
// the file cannot be read.
std::string configured_whisper_model(const std::filesystem::path& user_data);

// The first `count` characters (UTF-8 code points; a byte that is not valid UTF-8 counts as one) of
// text, for error texts cut to a fixed length.
std::string first_characters(const std::string& text, std::size_t count);

}  // namespace talmirone::uninstall
