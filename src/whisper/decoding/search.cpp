#include "whisper/decoding/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

namespace talmirone::whisper {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

double normalized(double cum, size_t length, double length_penalty) {
    if (length_penalty == 0.0) return cum;
    return cum / std::pow(static_cast<double>(std::max<size_t>(length, 1)), length_penalty);
}

void sort_best_first(std::vector<Hypothesis>& h) {
    std::stable_sort(h.begin(), h.end(),
                     [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
}

std::vector<std::vector<int>> as_inputs(const std::vector<int>& tokens) {
    std::vector<std::vector<int>> in(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) in[i] = {tokens[i]};
    return in;
}

struct Candidate {
    float score;
    int row;
    int token;
};

// Ordering of candidates from worst to best: lower score, then later row and token.
bool worse_first(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.row != b.row ? a.row > b.row : a.token > b.token;
}

}  // namespace

std::vector<Hypothesis> beam_search(LogitsSource& source, int start_token, int eot, const LogitRules& rules,
                                    const SearchOptions& o, std::vector<float>* first_logits) {
    const int v = source.vocabulary_size();
    const int beam = std::max(1, o.beam_size);
    const size_t wanted_finished = static_cast<size_t>(std::max(1.0, std::round(beam * o.patience)));
    const int num_candidates = 2 * beam;

    // Before the first step the batch holds one sequence; it widens to the beam after that step.
    std::vector<std::vector<int>> seqs{{}};
    std::vector<float> cum{0.0f};
    std::vector<int> inputs{start_token};
    std::vector<Hypothesis> finished;
    std::vector<float> logits;
    std::vector<Candidate> cands;

    for (int step = 0; step < o.max_steps; ++step) {
        source.forward(as_inputs(inputs), logits, false);
        if (step == 0 && first_logits) first_logits->assign(logits.begin(), logits.begin() + v);
        const int rows = static_cast<int>(seqs.size());
        // The best num_candidates of (beam score + token log probability) over all rows; on equal
        // scores the earlier row and token win.
        cands.clear();
        size_t worst = 0;
        for (int r = 0; r < rows; ++r) {
            float* row = logits.data() + static_cast<size_t>(r) * v;
            rules.apply(seqs[r], row, v);
            log_softmax(row, v);
            for (int t = 0; t < v; ++t) {
                const float s = row[t] + cum[r];
                if (cands.size() < static_cast<size_t>(num_candidates)) {
                    cands.push_back({s, r, t});
                    if (cands.size() == static_cast<size_t>(num_candidates)) {
                        worst = static_cast<size_t>(
                            std::min_element(cands.begin(), cands.end(), worse_first) - cands.begin());
                    }
                } else if (s > cands[worst].score) {
                    cands[worst] = {s, r, t};
                    worst = static_cast<size_t>(std::min_element(cands.begin(), cands.end(), worse_first) -
                                                cands.begin());
                }
            }
        }
        std::sort(cands.begin(), cands.end(),
                  [](const Candidate& a, const Candidate& b) { return worse_first(b, a); });
        const int k = static_cast<int>(cands.size());

        const bool last_step = step + 1 == o.max_steps;
        int secondary = beam;
        const int alive_slots = std::min(beam, k);
        for (int i = 0; i < alive_slots; ++i) {
            const Candidate c = cands[i];
            if (c.token != eot && !last_step) continue;
            Hypothesis h;
            h.tokens = seqs[c.row];
            if (c.token != eot) h.tokens.push_back(c.token);
            h.cum_logprob = c.score;
            h.score = normalized(c.score, h.tokens.size(), o.length_penalty);
            finished.push_back(std::move(h));
            // The slot goes on with the best candidate not yet used that does not end.
            for (int j = secondary; j < k; ++j) {
                if (cands[j].token != eot) {
                    cands[i] = cands[j];
                    secondary = j + 1;
                    break;
                }
            }
        }
        if (last_step || finished.size() >= wanted_finished) break;

        std::vector<int> rows_kept(alive_slots);
        std::vector<std::vector<int>> next_seqs(alive_slots);
        std::vector<float> next_cum(alive_slots);
        inputs.assign(alive_slots, 0);
        for (int i = 0; i < alive_slots; ++i) {
            rows_kept[i] = cands[i].row;
            next_seqs[i] = seqs[cands[i].row];
            next_seqs[i].push_back(cands[i].token);
            next_cum[i] = cands[i].score;
            inputs[i] = cands[i].token;
        }
        source.reorder(rows_kept);
        seqs = std::move(next_seqs);
        cum = std::move(next_cum);
    }
    sort_best_first(finished);
    return finished;
}

std::vector<Hypothesis> sample(LogitsSource& source, int start_token, int eot, const LogitRules& rules,
                               const SearchOptions& o, std::vector<float>* first_logits) {
    const int v = source.vocabulary_size();
    const int n = std::max(1, o.num_hypotheses);
    const bool greedy = o.temperature <= 0.0f;
    std::mt19937_64 rng(o.seed ? o.seed : 0x5EEDu);

    // Row r of the batch carries sample alive[r].
    std::vector<int> alive(static_cast<size_t>(n));
    std::iota(alive.begin(), alive.end(), 0);
    std::vector<Hypothesis> results(static_cast<size_t>(n));
    std::vector<int> inputs{start_token};
    std::vector<float> logits, probs(static_cast<size_t>(v));
    bool widened = false;

    for (int step = 0; step < o.max_steps && !alive.empty(); ++step) {
        source.forward(as_inputs(inputs), logits, false);
        if (step == 0 && first_logits) first_logits->assign(logits.begin(), logits.begin() + v);
        if (!widened) {  // one prompt row becomes n identical rows after the first step
            logits.resize(static_cast<size_t>(n) * v);
            for (int r = 1; r < n; ++r)
                std::copy_n(logits.begin(), v, logits.begin() + static_cast<ptrdiff_t>(r) * v);
        }
        const bool last_step = step + 1 == o.max_steps;
        std::vector<int> keep_rows, next_alive, next_inputs;
        for (size_t r = 0; r < alive.size(); ++r) {
            Hypothesis& h = results[static_cast<size_t>(alive[r])];
            float* row = logits.data() + r * static_cast<size_t>(v);
            rules.apply(h.tokens, row, v);
            int token = 0;
            if (greedy) {
                token = static_cast<int>(std::max_element(row, row + v) - row);
            } else {
                // Draw from softmax(logits / T) over the tokens still allowed.
                const float m = *std::max_element(row, row + v);
                double total = 0.0;
                for (int t = 0; t < v; ++t) {
                    const double p =
                        row[t] == kNegInf ? 0.0 : std::exp((static_cast<double>(row[t]) - m) / o.temperature);
                    probs[static_cast<size_t>(t)] = static_cast<float>(p);
                    total += p;
                }
                double u = std::uniform_real_distribution<double>(0.0, total)(rng);
                token = v - 1;
                for (int t = 0; t < v; ++t) {
                    u -= probs[static_cast<size_t>(t)];
                    if (u < 0.0 && probs[static_cast<size_t>(t)] > 0.0f) {
                        token = t;
                        break;
                    }
                }
            }
            log_softmax(row, v);
            h.cum_logprob += row[token];  // the untempered probability scores the sample
            if (token == eot || last_step) {
                if (token != eot) h.tokens.push_back(token);
                h.score = normalized(h.cum_logprob, h.tokens.size(), o.length_penalty);
                continue;
            }
            h.tokens.push_back(token);
            keep_rows.push_back(widened ? static_cast<int>(r) : 0);
            next_alive.push_back(alive[r]);
            next_inputs.push_back(token);
        }
        widened = true;
        if (next_alive.empty()) break;
        bool identity = keep_rows.size() == alive.size();
        for (size_t i = 0; identity && i < keep_rows.size(); ++i)
            identity = keep_rows[i] == static_cast<int>(i);
        if (!identity) source.reorder(keep_rows);
        alive = std::move(next_alive);
        inputs = std::move(next_inputs);
    }
    sort_best_first(results);
    return results;
}

}  // namespace talmirone::whisper
