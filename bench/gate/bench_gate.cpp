// Hallucination gate benchmark.
//   bench_gate collect noise|speech [--language de|en] [--vad-level 0-3] [--part K --parts N] [--first I]
//   [--short-window S | --full-window] --out rows.jsonl
//       Feeds the corpus (or every N-th item of it from K on) through the real caller channel (Silero
//       model, PortAudio on the unpaced file-backed virtual cable) and the real service (base model
//       from the test hub), one item per start and stop, one transcription at a time, and writes one
//       JSON line per item and per recognised text with its evidence. Noise is decoded with the
//       language given (default "de"); each call line with its own language. --vad-level sets the
//       configuration's vad_aggressiveness (default 2, as shipped; 0 lets the most through);
//       --first skips the items before index I (rows are appended, so an interrupted run goes on).
//   bench_gate collect noise --past-vad ...
//       The same stretches handed straight to the channel's utterance worker, as if the voice-activity
//       model had started an utterance on them (it rarely does: see `bench_gate vad`), with the
//       voiced seconds the real model finds in them (at least one block, since an utterance only
//       starts on one). Everything after the model is the real channel and service.
//   bench_gate vad
//       Share of blocks the Silero model takes for speech per noise kind and level.
//   bench_gate report rows.jsonl ...
//       Today's phrase rule against the gate on both corpora: share of invented texts removed, share
//       of real lines kept, and every false drop and false keep.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "corpus.h"
#include "engine/audio_service_dual.h"
#include "engine_access.h"
#include "engine/clock.h"
#include "report.h"
#include "service_fixture.h"
#include "support/call_audio.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

using namespace talmirone;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Args {
    std::string mode, corpus, language = "de", out;
    int part = 0, parts = 1;
    bool past_vad = false;
    int vad_level = 2;
    int first = 0;  // items before this index are skipped (to finish an interrupted run)
    // The service's short-window option: none, as the service runs (default or --full-window), or a
    // length (--short-window S).
    std::optional<double> short_window;
    std::vector<std::string> files;
};

Args parse(int argc, char** argv) {
    Args a;
    if (argc < 2) throw std::invalid_argument("usage: bench_gate collect noise|speech ... | report FILE...");
    a.mode = argv[1];
    int i = 2;
    if (a.mode == "collect") {
        if (argc < 3) throw std::invalid_argument("collect needs noise or speech");
        a.corpus = argv[i++];
    }
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--language")
            a.language = value();
        else if (arg == "--part")
            a.part = std::stoi(value());
        else if (arg == "--parts")
            a.parts = std::stoi(value());
        else if (arg == "--out")
            a.out = value();
        else if (arg == "--past-vad")
            a.past_vad = true;
        else if (arg == "--vad-level")
            a.vad_level = std::stoi(value());
        else if (arg == "--first")
            a.first = std::stoi(value());
        else if (arg == "--short-window")
            a.short_window = std::stod(value());
        else if (arg == "--full-window")
            a.short_window = std::nullopt;
        else
            a.files.push_back(arg);
    }
    return a;
}

// One corpus item as the cable delivers it: a little line floor, the item, then enough floor for
// the longest pause to end the utterance.
struct Item {
    json meta;
    std::vector<float> audio;
    std::string language;
};

std::vector<float> framed(const std::vector<float>& sound, std::uint32_t seed) {
    std::vector<float> track = test::line_floor(0.5, seed);
    track.insert(track.end(), sound.begin(), sound.end());
    const auto tail = test::line_floor(4.0, seed + 1);
    track.insert(track.end(), tail.begin(), tail.end());
    return track;
}

std::vector<Item> items(const Args& a, const fs::path& dir) {
    std::vector<Item> out;
    if (a.corpus == "noise") {
        for (const auto& e : bench::noise_episodes()) {
            if (e.index % a.parts != a.part || e.index < a.first) continue;
            Item it;
            it.meta = {
                {"corpus", "noise"},    {"item", e.index},        {"kind", test::noise_kind_name(e.kind)},
                {"seconds", e.seconds}, {"level_db", e.level_db}, {"language", a.language}};
            it.audio = framed(test::call_noise(e.kind, e.seconds, e.level_db, e.seed), e.seed);
            it.language = a.language;
            out.push_back(std::move(it));
        }
    } else if (a.corpus == "speech") {
        for (const auto& l : bench::call_lines()) {
            if (l.index % a.parts != a.part || l.index < a.first) continue;
            const fs::path wav = dir / ("line" + std::to_string(l.index) + ".wav");
            if (!test::synthesize_call_speech(l.text, l.voice, l.speed, l.telephone, wav))
                throw std::runtime_error("espeak-ng or sox failed for: " + l.text);
            Item it;
            const auto speech = audio::read_wav(wav).samples;
            it.meta = {{"corpus", "speech"},     {"item", l.index},
                       {"said", l.text},         {"voice", l.voice},
                       {"speed", l.speed},       {"telephone", l.telephone},
                       {"language", l.language}, {"seconds", speech.size() / 16000.0}};
            it.audio = framed(speech, static_cast<std::uint32_t>(l.index));
            it.language = l.language;
            out.push_back(std::move(it));
        }
    } else {
        throw std::invalid_argument("unknown corpus: " + a.corpus);
    }
    return out;
}

int collect(const Args& a) {
    if (a.out.empty()) throw std::invalid_argument("collect needs --out");
    test::ServiceEnv env("bench-gate-" + a.corpus + "-" + std::to_string(a.part));
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::files);
    const std::vector<float> nothing(16000, 0.0f);
    va.write_input(test::kMicrophoneName, nothing, 900.0);
    va.write_input(test::kCableOutputName, nothing, 1.0);
    audio::refresh_devices();
    AudioConfig& cfg = env.config->audio;
    cfg.caller_device = test::device_named(test::kCableOutputName);
    cfg.user_device = test::device_named(test::kMicrophoneName);
    cfg.enable_speaker_output = false;
    cfg.vad_aggressiveness = a.vad_level;
    if (!cfg.caller_device.get() || !cfg.user_device.get())
        throw std::runtime_error("virtual devices not listed");

    std::ofstream out(a.out, std::ios::app);
    std::mutex out_mutex;
    json current;       // the item being fed; set only while no worker runs
    int utterance = 0;  // the number of the utterance being transcribed, in the text rows of it

    auto caller_clock = std::make_shared<ManualClock>(0.0, 0.03);  // time follows the unpaced audio
    ServiceParts parts;
    parts.caller.clock = caller_clock;
    parts.user.clock = std::make_shared<ManualClock>(0.0, 0.03);
    parts.observe_text = [&](const std::string& channel, const std::string& text, const TextEvidence& e,
                             const HallucinationVerdict& verdict) {
        if (channel != "caller") return;
        json row = current;
        row["type"] = "text";
        row["utterance"] = utterance;
        row["text"] = text;
        row["evidence"] = bench::evidence_json(e);
        row["dropped_by_service"] = verdict.drop;
        std::lock_guard lock(out_mutex);
        out << row.dump() << "\n";
        out.flush();
    };
    parts.short_window_seconds = a.short_window;
    AudioServiceDual service(*env.config, {}, std::move(parts));

    // One transcription at a time: the corpus is read faster than real time. Every utterance the
    // channel hands over gets a row of its own with its voiced seconds, also one that gives no text
    // (what a trace of speech without text is judged on).
    std::mutex one_at_a_time;
    auto inner = service.caller_channel->transcription_hook;
    service.caller_channel->transcription_hook = [&, inner](const UtteranceAudio& a) {
        std::lock_guard lock(one_at_a_time);
        ++utterance;
        Recognition r = inner(a);
        json row = current;
        row["type"] = "utterance";
        row["utterance"] = utterance;
        row["utterance_seconds"] = a.duration_seconds;
        row["voiced_seconds"] = a.voiced_seconds;
        std::lock_guard out_lock(out_mutex);
        out << row.dump() << "\n";
        out.flush();
        return r;
    };

    const auto list = items(a, env.dir.path());
    std::unique_ptr<SileroVAD> vad;
    if (a.past_vad) {
        SileroVadSource source;
        source.torch_hub_dir = fs::path(cfg.temp_dir.get()) / "torch_hub";
        source.model_url = SileroVAD::default_model_url();
        vad = std::make_unique<SileroVAD>(vad_threshold_for(cfg.vad_aggressiveness), source);
    }
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (const auto& it : list) {
        cfg.language = std::optional<std::string>(it.language);
        current = it.meta;
        current["past_vad"] = a.past_vad;
        current["vad_level"] = a.vad_level;
        if (a.past_vad) {
            // The utterance as the channel would hand it over: the stretch and the pause after it.
            std::vector<std::vector<float>> blocks;
            int voiced = 0;
            const auto pause = test::line_floor(cfg.pause_timeout, 7);
            // A false start rarely runs long: the first 2-5 s of the stretch, then the pause.
            const std::size_t length = std::min<std::size_t>(
                it.audio.size() - 8000 - 4 * 16000,
                static_cast<std::size_t>(16000 * (2.0 + (it.meta["item"].get<int>() % 7) * 0.5)));
            std::vector<float> utterance(it.audio.begin() + 8000, it.audio.begin() + 8000 + length);
            utterance.insert(utterance.end(), pause.begin(), pause.end());
            for (std::size_t i = 0; i + 480 <= utterance.size(); i += 480) {
                blocks.emplace_back(utterance.begin() + i, utterance.begin() + i + 480);
                voiced += vad->is_speech(blocks.back(), 16000);
            }
            current["vad_blocks"] = voiced;
            AudioChannelTestAccess(*service.caller_channel)
                .process(std::move(blocks), std::max(1, voiced) * 0.03);
            json row = it.meta;
            row["type"] = "item";
            row["past_vad"] = true;
            row["seconds"] = length / 16000.0;
            std::lock_guard lock(out_mutex);
            out << row.dump() << "\n";
            ++done;
            std::fprintf(stderr, "\r%d of %zu", done, list.size());
            continue;
        }
        va.write_input(test::kCableOutputName, it.audio, 30.0);
        const double start = caller_clock->peek();
        const double end = start + it.audio.size() / 16000.0;
        service.start_listening();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (caller_clock->peek() < end && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        service.stop_listening();
        while (service.caller_channel->capture_thread_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        service.caller_channel->wait_for_workers();
        json row = it.meta;
        row["type"] = "item";
        row["fed_seconds"] = caller_clock->peek() - start;
        {
            std::lock_guard lock(out_mutex);
            out << row.dump() << "\n";
            out.flush();
        }
        ++done;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "\r%s part %d/%d: %d of %zu items, %.0f s", a.corpus.c_str(), a.part, a.parts,
                     done, list.size(), elapsed);
    }
    std::fprintf(stderr, "\n");
    return 0;
}

// Share of 30-ms blocks the Silero model takes for speech, per noise kind and level.
int vad_probe() {
    test::ServiceEnv env("bench-gate-vad");
    SileroVadSource source;
    source.torch_hub_dir = fs::path(env.config->audio.temp_dir.get()) / "torch_hub";
    source.model_url = SileroVAD::default_model_url();
    for (test::NoiseKind kind : test::all_noise_kinds()) {
        std::printf("%-14s", test::noise_kind_name(kind).c_str());
        for (double level : {-34.0, -24.0, -14.0}) {
            SileroVAD vad(vad_threshold_for(std::getenv("VADLEVEL") ? std::atoi(std::getenv("VADLEVEL")) : 2),
                          source);
            int speech = 0, blocks = 0;
            for (std::uint32_t seed = 1; seed <= 3; ++seed) {
                const auto s = test::call_noise(kind, 10.0, level, seed);
                for (std::size_t i = 0; i + 480 <= s.size(); i += 480, ++blocks)
                    speech += vad.is_speech(std::span<const float>(s.data() + i, 480), 16000);
            }
            std::printf("  %5.0f dB %5.1f %%", level, 100.0 * speech / blocks);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Args a = parse(argc, argv);
        if (a.mode == "collect") return collect(a);
        if (a.mode == "vad") return vad_probe();
        if (a.mode == "report") return bench::report(a.files);
        throw std::invalid_argument("unknown mode: " + a.mode);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gate: %s\n", e.what());
        return 2;
    }
}
