#pragma once
// Reading the collected rows back and setting today's phrase rule against the gate.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/hallucination_filter.h"

namespace talmirone::bench {

nlohmann::json evidence_json(const TextEvidence& e);
TextEvidence evidence_from(const nlohmann::json& j);

// Prints the comparison for the rows in these files; 0 on success.
int report(const std::vector<std::string>& files);

}  // namespace talmirone::bench
