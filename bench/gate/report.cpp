#include "report.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace talmirone::bench {

using json = nlohmann::json;

json evidence_json(const TextEvidence& e) {
    return {{"no_speech_prob", e.no_speech_prob},       {"avg_logprob", e.avg_logprob},
            {"compression_ratio", e.compression_ratio}, {"temperature", e.temperature},
            {"voiced_seconds", e.voiced_seconds},       {"segments", e.segments}};
}

TextEvidence evidence_from(const json& j) {
    TextEvidence e;
    e.no_speech_prob = j.at("no_speech_prob");
    e.avg_logprob = j.at("avg_logprob");
    e.compression_ratio = j.at("compression_ratio");
    e.temperature = j.at("temperature");
    e.voiced_seconds = j.at("voiced_seconds");
    e.segments = j.at("segments");
    return e;
}

namespace {

struct Row {
    json meta;
    std::string text;
    TextEvidence evidence;
    bool today = false;  // dropped by the phrase rule
    HallucinationVerdict gate;
};

std::string describe(const Row& r) {
    const TextEvidence& e = r.evidence;
    char buf[200];
    std::snprintf(buf, sizeof buf, "nsp %.2f lp %.2f cr %.2f T %.1f voiced %.2f s", e.no_speech_prob,
                  e.avg_logprob, e.compression_ratio, e.temperature, e.voiced_seconds);
    std::string where = r.meta.value("corpus", "") == "noise"
                            ? r.meta.value("kind", "") + " " + r.meta.value("language", "")
                            : "said \"" + r.meta.value("said", "") + "\" " + r.meta.value("voice", "");
    return "\"" + r.text + "\"  [" + where + "; " + buf + "]";
}

double share(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

}  // namespace

int report(const std::vector<std::string>& files) {
    std::vector<Row> noise, speech;
    std::map<std::string, int> items, fed_items;
    std::map<std::string, double> seconds;
    for (const auto& file : files) {
        std::ifstream in(file);
        if (!in) throw std::runtime_error("cannot read " + file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const json j = json::parse(line);
            const std::string corpus = j.at("corpus");
            if (j.at("type") == "item") {
                ++items[corpus];
                seconds[corpus] += j.at("seconds").get<double>();
                continue;
            }
            Row r;
            r.meta = j;
            r.text = j.at("text");
            r.evidence = evidence_from(j.at("evidence"));
            r.today = is_hallucination(r.text);
            r.gate = judge_text(r.text, r.evidence);
            (corpus == "noise" ? noise : speech).push_back(std::move(r));
        }
    }

    std::printf("hallucination corpus: %d stretches, %.1f min of non-speech, %zu recognised texts\n",
                items["noise"], seconds["noise"] / 60, noise.size());
    std::printf("real-line corpus:     %d lines, %.1f min of speech, %zu recognised texts\n\n",
                items["speech"], seconds["speech"] / 60, speech.size());

    int today_removed = 0, gate_removed = 0, today_kept = 0, gate_kept = 0;
    for (const auto& r : noise) today_removed += r.today, gate_removed += r.gate.drop;
    for (const auto& r : speech) today_kept += !r.today, gate_kept += !r.gate.drop;
    const int n = static_cast<int>(noise.size()), s = static_cast<int>(speech.size());
    std::printf("%-12s %28s %24s\n", "rule", "invented texts removed", "real lines kept");
    std::printf("%-12s %18.1f %% (%3d/%3d) %14.1f %% (%3d/%3d)\n", "phrase rule", share(today_removed, n),
                today_removed, n, share(today_kept, s), today_kept, s);
    std::printf("%-12s %18.1f %% (%3d/%3d) %14.1f %% (%3d/%3d)\n", "gate", share(gate_removed, n),
                gate_removed, n, share(gate_kept, s), gate_kept, s);

    auto list = [](const char* title, const std::vector<Row>& rows, auto wrong) {
        int count = 0;
        for (const auto& r : rows) count += wrong(r);
        std::printf("\n%s (%d):\n", title, count);
        for (const auto& r : rows)
            if (wrong(r))
                std::printf("  %s%s\n", describe(r).c_str(),
                            r.gate.reason.empty() ? "" : ("  -> " + r.gate.reason).c_str());
    };
    list("phrase rule, false drops (real lines removed)", speech, [](const Row& r) { return r.today; });
    list("gate, false drops (real lines removed)", speech, [](const Row& r) { return r.gate.drop; });
    list("phrase rule, false keeps (invented texts delivered)", noise, [](const Row& r) { return !r.today; });
    list("gate, false keeps (invented texts delivered)", noise, [](const Row& r) { return !r.gate.drop; });
    return 0;
}

}  // namespace talmirone::bench
