#include "whisper/decoding/generate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "whisper/compression.h"
#include "whisper/decoding/logit_rules.h"
#include "whisper/decoding/search.h"

namespace talmirone::whisper {
namespace {

double probability_at(const float* logits, int v, int id) {
    const float m = *std::max_element(logits, logits + v);
    double sum = 0.0;
    for (int i = 0; i < v; ++i) sum += std::exp(static_cast<double>(logits[i] - m));
    return std::exp(static_cast<double>(logits[id] - m)) / sum;
}

}  // namespace

WindowDecodeResult decode_window(LogitsSource& source, const Tokenizer& tok,
                                 const SuppressedTokens& suppressed, const std::vector<int>& prompt,
                                 const WindowDecodeOptions& o) {
    const auto sot_at = std::find(prompt.begin(), prompt.end(), tok.sot());
    if (sot_at == prompt.end()) throw std::invalid_argument("decoder prompt lacks <|startoftranscript|>");
    const auto sot_index = static_cast<size_t>(sot_at - prompt.begin());
    const int v = source.vocabulary_size();

    WindowDecodeResult result;
    std::vector<float> logits;
    const std::vector<int> head(prompt.begin(), prompt.end() - 1);
    if (!head.empty()) {
        source.forward({head}, logits, true);
        if (sot_index < head.size()) {
            result.no_speech_prob =
                probability_at(logits.data() + sot_index * static_cast<size_t>(v), v, tok.no_speech());
        }
    }

    LogitRulesConfig rc;
    rc.suppress = suppressed.always;
    if (o.suppress_blank) rc.suppress_begin = suppressed.at_begin;
    rc.timestamps = prompt.back() != tok.no_timestamps();
    rc.eot = tok.eot();
    rc.no_timestamps = tok.no_timestamps();
    rc.timestamp_begin = tok.timestamp_begin();
    rc.timestamp_end = tok.timestamp_end();
    rc.max_initial_timestamp_index = o.max_initial_timestamp_index;
    const LogitRules rules(rc);

    SearchOptions so;
    so.beam_size = o.beam_size;
    so.patience = o.patience;
    so.length_penalty = o.length_penalty;
    so.max_steps = std::min(o.max_length / 2, o.max_length - static_cast<int>(prompt.size()));
    if (o.max_new_tokens > 0) so.max_steps = std::min(so.max_steps, o.max_new_tokens);
    if (so.max_steps < 1) throw std::invalid_argument("decoder prompt leaves no room for output");
    so.temperature = o.temperature;
    so.num_hypotheses = o.temperature > 0.0f ? o.best_of : 1;
    so.seed = o.seed;

    std::vector<float> first;
    const bool need_first = sot_index + 1 == prompt.size();
    const auto hyps =
        (o.temperature <= 0.0f && o.beam_size > 1)
            ? beam_search(source, prompt.back(), tok.eot(), rules, so, need_first ? &first : nullptr)
            : sample(source, prompt.back(), tok.eot(), rules, so, need_first ? &first : nullptr);
    if (need_first && !first.empty())
        result.no_speech_prob = probability_at(first.data(), v, tok.no_speech());
    if (!hyps.empty()) {
        result.tokens = hyps.front().tokens;
        result.cum_logprob = hyps.front().cum_logprob;
    }
    return result;
}

FallbackOutcome decode_with_fallback(const std::function<std::unique_ptr<LogitsSource>()>& new_source,
                                     const Tokenizer& tok, const SuppressedTokens& suppressed,
                                     const std::vector<int>& prompt, const WindowDecodeOptions& options,
                                     const std::vector<float>& temperatures_in,
                                     const FallbackThresholds& thresholds) {
    const std::vector<float> temperatures =
        temperatures_in.empty() ? std::vector<float>{0.0f} : temperatures_in;
    std::vector<FallbackOutcome> attempts;
    std::vector<AttemptFigures> figures;
    for (float t : temperatures) {
        WindowDecodeOptions o = options;
        o.temperature = t;
        o.seed = options.seed + attempts.size();
        const auto source = new_source();
        FallbackOutcome w;
        w.decoded = decode_window(*source, tok, suppressed, prompt, o);
        w.temperature = t;
        w.figures.avg_logprob = average_logprob(w.decoded.cum_logprob, w.decoded.tokens.size());
        w.figures.compression_ratio = compression_ratio(strip_whitespace(tok.decode(w.decoded.tokens)));
        w.figures.no_speech_prob = w.decoded.no_speech_prob;
        w.attempts = static_cast<int>(attempts.size()) + 1;
        if (!needs_fallback(w.figures, thresholds)) return w;
        attempts.push_back(w);
        figures.push_back(w.figures);
    }
    FallbackOutcome best = attempts[best_failed_attempt(figures, thresholds)];
    best.temperature = temperatures.back();
    best.attempts = static_cast<int>(attempts.size());
    return best;
}

std::vector<std::pair<int, double>> detect_language(LogitsSource& source, const Tokenizer& tok,
                                                    const std::vector<int>& lang_ids) {
    if (lang_ids.empty()) throw std::invalid_argument("the model lists no language tokens");
    std::vector<float> logits;
    source.forward({{tok.sot()}}, logits, false);
    float m = -INFINITY;
    for (int id : lang_ids) m = std::max(m, logits.at(static_cast<size_t>(id)));
    double sum = 0.0;
    std::vector<std::pair<int, double>> probs;
    for (int id : lang_ids) {
        const double e = std::exp(static_cast<double>(logits[static_cast<size_t>(id)] - m));
        probs.emplace_back(id, e);
        sum += e;
    }
    for (auto& p : probs) p.second /= sum;
    std::stable_sort(probs.begin(), probs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return probs;
}

}  // namespace talmirone::whisper
