#include "report.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "engine/speech_trace.h"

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

// One utterance the channel handed over: its voiced seconds and whether the gate let a text of it
// through. Keyed by file and the collector's utterance number.
struct Utterance {
    std::string corpus;
    json meta;
    double voiced_seconds = 0.0;
    bool delivered = false;
    std::optional<GateRule> dropped_by;  // the gate's rule for a text it dropped
    bool had_text = false;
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

// Per rule of the gate: how many texts it is the first to drop (on each corpus), and the gate
// without it: invented texts still removed, real lines kept. A rule earns its place by the texts
// the gate loses without it, at the price of the real lines it drops.
void rule_report(const std::vector<Row>& noise, const std::vector<Row>& speech) {
    const int n = static_cast<int>(noise.size()), s = static_cast<int>(speech.size());
    std::printf(
        "\nper rule (first: the texts this rule drops, in the gate's order; without: the gate with\n"
        "this rule left out)\n");
    std::printf("%-18s %14s %14s %26s %22s\n", "rule", "first, noise", "first, lines",
                "without: invented removed", "without: lines kept");
    for (GateRule rule : kGateRules) {
        int first_noise = 0, first_speech = 0, removed = 0, kept = 0;
        for (const auto& r : noise) {
            first_noise += r.gate.rule == rule;
            removed += judge_text(r.text, r.evidence, rule).drop;
        }
        for (const auto& r : speech) {
            first_speech += r.gate.rule == rule;
            kept += !judge_text(r.text, r.evidence, rule).drop;
        }
        std::printf("%-18s %14d %14d %13.1f %% (%3d/%3d) %11.1f %% (%3d/%3d)\n",
                    std::string(gate_rule_name(rule)).c_str(), first_noise, first_speech, share(removed, n),
                    removed, n, share(kept, s), kept, s);
    }
}

// How a noise utterance reached the worker: through the channel at its level, or as a false start.
std::string feed(const json& meta) {
    if (meta.value("past_vad", false)) return "false starts";
    return "channel, level " + std::to_string(meta.value("vad_level", 2));
}

// A trace of speech without text: an utterance that delivers no text (the recogniser gave none, or
// the gate dropped it) and was voiced for at least the limit. On the hallucination corpus each
// trace is a false one; on the real-line corpus a trace shows a line that would leave nothing.
void trace_report(const std::map<std::pair<std::string, int>, Utterance>& utterances) {
    std::map<std::string, int> noise;  // feed -> utterances
    int speech = 0, speech_delivered = 0;
    for (const auto& [key, u] : utterances) {
        if (u.corpus == "noise")
            ++noise[feed(u.meta)];
        else
            ++speech, speech_delivered += u.delivered;
    }
    std::printf(
        "\ntrace of speech without text (utterances that deliver no text, voiced at least the limit):\n");
    std::printf("%-8s", "limit");
    for (const auto& [f, n] : noise) std::printf(" %26s", ("noise, " + f).c_str());
    std::printf(" %28s\n", "real lines without text");
    for (double limit : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0}) {
        std::map<std::string, int> false_traces;
        int lost = 0, traced = 0;
        for (const auto& [key, u] : utterances) {
            const bool trace = !u.delivered && u.voiced_seconds >= limit - 1e-9;
            if (u.corpus == "noise")
                false_traces[feed(u.meta)] += trace;
            else if (!u.delivered)
                ++lost, traced += trace;
        }
        std::printf("%-6.2f s", limit);
        for (const auto& [f, n] : noise)
            std::printf("   %7.1f %% (%3d of %4d)", share(false_traces[f], n), false_traces[f], n);
        std::printf("   %6.1f %% traced (%2d of %2d)\n", share(traced, lost), traced, lost);
    }
    std::printf("(%d real lines, %d of them gave a kept text)\n", speech, speech_delivered);
    auto cause = [](const Utterance& u) {
        return u.had_text ? (u.dropped_by ? std::string(gate_rule_name(*u.dropped_by)) : std::string("?"))
                          : std::string("no text");
    };
    // What the traces on noise at the shipped limit came from, and every real line without text.
    for (const auto& [key, u] : utterances)
        if (u.corpus == "noise" && !u.delivered && leaves_trace(u.voiced_seconds))
            std::printf("  trace on noise: %s (%s), voiced %.2f of %.2f s, %s\n",
                        u.meta.value("kind", "").c_str(), feed(u.meta).c_str(), u.voiced_seconds,
                        u.meta.value("utterance_seconds", 0.0), cause(u).c_str());
    for (const auto& [key, u] : utterances)
        if (u.corpus == "speech" && !u.delivered)
            std::printf("  line without text%s: \"%s\" %s, voiced %.2f s, %s\n",
                        leaves_trace(u.voiced_seconds) ? " (traced)" : "", u.meta.value("said", "").c_str(),
                        u.meta.value("voice", "").c_str(), u.voiced_seconds, cause(u).c_str());
}

}  // namespace

int report(const std::vector<std::string>& files) {
    std::vector<Row> noise, speech;
    std::map<std::string, int> items, fed_items;
    std::map<std::string, double> seconds;
    std::map<std::pair<std::string, int>, Utterance> utterances;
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
            if (j.at("type") == "utterance") {
                Utterance& u = utterances[{file, j.at("utterance").get<int>()}];
                u.corpus = corpus;
                u.meta = j;
                u.voiced_seconds = j.at("voiced_seconds");
                continue;
            }
            Row r;
            r.meta = j;
            r.text = j.at("text");
            r.evidence = evidence_from(j.at("evidence"));
            r.today = is_hallucination(r.text);
            r.gate = judge_text(r.text, r.evidence);
            if (j.contains("utterance")) {
                Utterance& u = utterances[{file, j.at("utterance").get<int>()}];
                u.had_text = true;
                u.delivered = u.delivered || !r.gate.drop;
                if (r.gate.drop) u.dropped_by = r.gate.rule;
            }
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

    rule_report(noise, speech);
    trace_report(utterances);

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
