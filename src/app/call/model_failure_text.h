#pragma once
// What the window says when the Whisper model is not there: the box's title and text and the
// status line, chosen by how the fetch failed. A refusal, a missing repository, a server fault, a
// damaged file, a full disk and an offline machine each get their own words and their own advice;
// the folder hint names the cache entry of every source of the model. Qt-free; any thread.
#include <optional>
#include <string>

#include "hub/download/download_error.h"

namespace talmirone {

struct ModelFailureText {
    std::string title;
    std::string text;
    std::string status;
};

// The start-up fetch (or load) of a model that was not in the cache failed. message: the German
// text of the failure; fetch_failure: its kind, none when the model was there but did not load.
ModelFailureText preload_failure_text(const std::string& model, const std::string& message,
                                      std::optional<hub::FailureKind> fetch_failure);

// A call start could not fetch or load the model.
ModelFailureText call_model_failure_text(const std::string& model, const std::string& message,
                                         std::optional<hub::FailureKind> fetch_failure);

// Where the model is expected (the cache entries of its sources, or the chosen folder) and what an
// administrator can do without the hub.
std::string model_folder_help(const std::string& model, std::optional<hub::FailureKind> fetch_failure);

}  // namespace talmirone
