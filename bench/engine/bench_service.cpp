// The dual-channel service on real-time virtual devices (PulseAudio null sinks), real Silero model,
// real Whisper models from the test hub cache:
//   turns    a call with turns, about 100 s (caller in the telephone band, short real answers, some
//            lines with a pause inside);
//   call     the scripted two-party call; per delivered text the time from the hand-over of the
//            utterance (after its pause) to its delivery, per channel (user texts include the echo
//            filter's wait)
//   overlap  both channels speak at once for a minute: every `step` seconds the number of utterance
//            utterances queued or in work per channel, and the hand-over-to-delivery delay of the texts that
//            arrived in that step, so a pile-up shows as growing numbers; texts delivered out of
//            the channel's hand-over order, and input lost (PortAudio's input overflows)
// A model given as synthetic:FOLDER (a random-weight folder of bench/whisper/synthetic_models.py, for
// the shapes of medium and large-v2) is run through the same channels and queues, but each
// utterance is decoded greedily from that folder's model for a fixed number of tokens, 4.5 per
// second of audio (what German speech of this pace takes), because random weights never end a
// text on their own.
// Each text's delay is also given from the end of its utterance's speech (a second recorder on each
// input notes when loud blocks arrive): to the final text on screen (the early final text, computed
// after the short silence, when it stood for the utterance; else the delivered text), to the final
// text delivered (after the pause timeout: what the archive, the echo filter and the adaptive updates
// get), and to the hand-over. BENCH_SPEAKER=1 switches the caller's pass-through on;
// BENCH_PHASES=turns,call,overlap picks the phases; BENCH_SPECULATE_AFTER=<s> sets the caller's
// short silence (0: no early transcription); BENCH_LOG=1 prints the engine's log lines with their
// time to stderr.
// Drafts are on as in a default installation (the caller's; BENCH_USER_DRAFTS=1 adds the user's,
// BENCH_DRAFTS=0 switches them off): per channel the time from the start of speech (the first block
// the detector took for speech) to the first draft, and from each spoken second to the first draft
// that heard it (early final texts shown as drafts not counted). At the end the process's peak
// resident memory (run one model per process to compare).
// BENCH_SPIN_CPU=N starts a process that spins on CPU N for the whole run: the load of another
// program on one of the cores (pin the benchmark to a set that holds N, e.g. taskset -c 10-13 with 11).
// Usage: bench_service [model | synthetic:FOLDER ...]   (default: base small)
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "support/call_audio.h"
#include "engine/audio_service_dual.h"
#include "platform/cpus.h"
#include <sys/resource.h>
#include "whisper/model.h"
#include "whisper/transcribe.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

using namespace talmirone;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

// Mean, median and maximum.
std::array<double, 3> stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {sum / v.size(), v[v.size() / 2], v.back()};
}

struct Delivery {
    std::string channel;
    double at = 0.0;            // seconds since the run started
    double delay = 0.0;         // hand-over to delivery, seconds
    double from_end = 0.0;      // end of the utterance's speech to delivery, seconds
    double handover_lag = 0.0;  // end of the utterance's speech to its hand-over, seconds
    double on_screen = 0.0;     // end of the utterance's speech to its final text on screen, seconds
    std::string text;
    long sequence = 0;  // the utterance's place among the channel's hand-overs
};

// When speech last reached each input: a second recorder on each channel's device notes the arrival
// of every block above -45 dBFS, so the end of an utterance's speech is the last such block before
// its hand-over (the players' start-up and the device latency do not enter).
class SpeechEnds {
public:
    SpeechEnds() {
        for (const std::string name : {"caller", "user"}) {
            const auto device =
                test::device_named(name == "caller" ? test::kCableOutputName : test::kMicrophoneName);
            if (!device) continue;
            auto& loud = loud_[name];
            recorders_.push_back(
                audio::InputStream::open(*device, 16000, 480, [this, &loud](std::span<const float> b) {
                    double sum = 0;
                    for (float v : b) sum += double(v) * v;
                    if (sum <= 0 || 10 * std::log10(sum / b.size()) < -45.0) return;
                    std::lock_guard lock(mutex_);
                    loud.push_back(Steady::now());
                }));
            recorders_.back()->start();
        }
    }
    ~SpeechEnds() {
        for (auto& r : recorders_) r->stop_and_close();
    }
    // The last loud block of the channel before `t` (t itself when there is none).
    Steady::time_point last_before(const std::string& channel, Steady::time_point t) const {
        std::lock_guard lock(mutex_);
        const auto it = loud_.find(channel);
        if (it == loud_.end()) return t;
        const auto after = std::upper_bound(it->second.begin(), it->second.end(), t);
        return after == it->second.begin() ? t : *(after - 1);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Steady::time_point>> loud_;
    std::vector<std::unique_ptr<audio::InputStream>> recorders_;
};

// Notes when each utterance is handed over (queued by the capture thread: the engine's hand-over log
// lines, read through the log observer) and, from the service's final_text events, when its text
// arrived; an event's spoken time says which hand-over it belongs to (the first after its speech
// ended). The delay therefore includes the time an utterance waited in its channel's queue.
class Timing {
public:
    explicit Timing(AudioServiceDual& service) : service_(service), t0_(Steady::now()) {
        log::set_observer([this](const std::string& component, log::Level, const std::string& line) {
            if (component == log::engine().component()) on_line(line);
        });
        // Every handed-over utterance reaches one of these two, with its length.
        for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()}) {
            originals_.push_back({ch->deliver_hook, ch->drop_hook});
            ch->deliver_hook = [this, ch, inner = ch->deliver_hook](const UtteranceAudio& a,
                                                                    const Recognition& r) {
                note_recorded(ch->name, a.duration_seconds);
                inner(a, r);
            };
            ch->drop_hook = [this, ch, inner = ch->drop_hook](const UtteranceAudio& a, DropReason reason) {
                note_recorded(ch->name, a.duration_seconds);
                inner(a, reason);
            };
        }
        service.utterance_hook = [this](const UtteranceEvent& e) {
            const auto now = Steady::now();
            // The service's clock is the steady clock: spoken times are its seconds.
            const Steady::time_point spoken_end{
                std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(e.spoken.ended))};
            if (e.kind == UtteranceEvent::Kind::draft && e.early_final) {
                // The last loud block up to the voice detector's end of the speech (the next speech may
                // have begun by now).
                const auto end = ends_.last_before(e.channel, spoken_end + std::chrono::milliseconds(300));
                std::lock_guard lock(mutex_);
                early_[e.channel].push_back(std::chrono::duration<double>(now - end).count());
                shown_early_[{e.channel, e.spoken.utterance}] = {e.spoken.ended, e.text, now};
                return;
            }
            if (e.kind != UtteranceEvent::Kind::final_text) return;
            std::lock_guard lock(mutex_);
            const auto& handed = handovers_[e.channel];
            auto it = std::lower_bound(handed.begin(), handed.end(), spoken_end);
            const Steady::time_point handover = it == handed.end() ? now : *it;
            const long sequence = it == handed.end() ? 0 : static_cast<long>(it - handed.begin()) + 1;
            // The last loud block before the hand-over is where the speech really ended.
            const auto end = ends_.last_before(e.channel, handover);
            // The window shows the early final text in place of the final one when it is the text of
            // the same speech (no speech came back after it).
            auto shown = now;
            if (const auto early = shown_early_.find({e.channel, e.spoken.utterance});
                early != shown_early_.end() && early->second.ended == e.spoken.ended &&
                early->second.text == e.text)
                shown = std::min(shown, early->second.at);
            deliveries_.push_back({e.channel, seconds_since(t0_),
                                   std::chrono::duration<double>(now - handover).count(),
                                   std::chrono::duration<double>(now - end).count(),
                                   std::chrono::duration<double>(handover - end).count(),
                                   std::chrono::duration<double>(shown - end).count(), e.text, sequence});
        };
    }
    ~Timing() {
        log::set_observer({});
        service_.utterance_hook = {};
        service_.caller_channel->deliver_hook = originals_[0].first;
        service_.caller_channel->drop_hook = originals_[0].second;
        service_.user_channel->deliver_hook = originals_[1].first;
        service_.user_channel->drop_hook = originals_[1].second;
    }
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    Steady::time_point start() const { return t0_; }
    // Per channel: end of speech to each early final text shown as a draft, seconds.
    std::map<std::string, std::vector<double>> early() const {
        std::lock_guard lock(mutex_);
        return early_;
    }
    // Per channel: speculative transcriptions started, taken for the utterance, discarded.
    std::map<std::string, std::array<int, 3>> speculations() const {
        std::lock_guard lock(mutex_);
        return speculations_;
    }
    // Seconds of audio of each utterance the channel handed over, in order.
    std::vector<double> recorded(const std::string& channel) const {
        std::lock_guard lock(mutex_);
        const auto it = recorded_.find(channel);
        return it == recorded_.end() ? std::vector<double>{} : it->second;
    }

private:
    void note_recorded(const std::string& channel, double seconds) {
        std::lock_guard lock(mutex_);
        recorded_[channel].push_back(seconds);
    }
    void on_line(const std::string& line) {
        if (log_lines_) std::fprintf(stderr, "%8.2f %s\n", seconds_since(t0_), line.c_str());
        for (const std::string name : {"caller", "user"}) {
            if (line.rfind(name + ": ", 0) != 0) continue;
            const std::string rest = line.substr(name.size() + 2);
            auto starts = [&](const char* head) { return rest.rfind(head, 0) == 0; };
            if (starts("⏸️ Pause timeout") || starts("✂️ Lange Rede") ||
                starts("Stopped while recording")) {
                std::lock_guard lock(mutex_);
                handovers_[name].push_back(Steady::now());
            }
            const char* speculation[] = {"⏩ Vorab-Transkription nach", "⏩ Vorab-Transkription übernommen",
                                         "⏩ Vorab-Transkription verworfen"};
            for (int i = 0; i < 3; ++i)
                if (starts(speculation[i])) {
                    std::lock_guard lock(mutex_);
                    ++speculations_[name][i];
                }
        }
    }
    AudioServiceDual& service_;
    Steady::time_point t0_;
    const bool log_lines_ = std::getenv("BENCH_LOG") != nullptr;
    SpeechEnds ends_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Steady::time_point>> handovers_;
    std::map<std::string, std::array<int, 3>> speculations_;
    std::map<std::string, std::vector<double>> early_;
    struct Early {
        double ended = 0.0;
        std::string text;
        Steady::time_point at;
    };
    std::map<std::pair<std::string, std::uint64_t>, Early> shown_early_;
    std::map<std::string, std::vector<double>> recorded_;
    std::vector<std::pair<DeliveryHook, DropHook>> originals_;
    std::vector<Delivery> deliveries_;
};

// The drafts the window would show, with the channel clock's time of their arrival.
class DraftTiming {
public:
    // Wraps the hook in place (the texts' Timing), which goes on seeing every event.
    explicit DraftTiming(AudioServiceDual& service) : service_(service), previous_(service.utterance_hook) {
        service.utterance_hook = [this](const UtteranceEvent& e) {
            if (previous_) previous_(e);
            if ((e.kind != UtteranceEvent::Kind::draft || e.early_final) &&
                e.kind != UtteranceEvent::Kind::began)
                return;
            const double now = service_.channel_for(e.channel).clock->now();
            std::lock_guard lock(mutex_);
            auto& u = utterances_[{e.channel, e.spoken.utterance}];
            u.started = e.spoken.started;
            if (e.kind == UtteranceEvent::Kind::draft) u.drafts.push_back({now, e.heard_until});
        };
    }
    ~DraftTiming() { service_.utterance_hook = previous_; }

    void print(const char* model) const {
        std::lock_guard lock(mutex_);
        for (const std::string channel : {"caller", "user"}) {
            std::vector<double> first, behind;
            std::size_t utterances = 0, drafts = 0;
            for (const auto& [key, u] : utterances_) {
                if (key.first != channel) continue;
                ++utterances;
                drafts += u.drafts.size();
                if (u.drafts.empty()) continue;
                first.push_back(u.drafts.front().at - u.started);
                // Each whole second of speech: how long until a draft that heard it was shown.
                const double heard = u.drafts.back().heard_until;
                for (double second = u.started + 1.0; second <= heard; second += 1.0)
                    for (const auto& d : u.drafts)
                        if (d.heard_until >= second) {
                            behind.push_back(d.at - second);
                            break;
                        }
            }
            if (first.empty()) {
                std::printf("  %-6s %-6s draft: none (%zu utterances)\n", model, channel.c_str(), utterances);
                continue;
            }
            const auto f = stats(first);
            std::printf(
                "  %-6s %-6s draft: start of speech to first draft mean %.2f s   median %.2f s   max %.2f s"
                "   (%zu drafts, %zu of %zu utterances)\n",
                model, channel.c_str(), f[0], f[1], f[2], drafts, first.size(), utterances);
            if (behind.empty()) continue;
            const auto b = stats(behind);
            std::printf(
                "  %-6s %-6s draft: spoken second to its draft mean %.2f s   median %.2f s   max %.2f s\n",
                model, channel.c_str(), b[0], b[1], b[2]);
        }
    }

private:
    struct Draft {
        double at = 0.0, heard_until = 0.0;
    };
    struct Utterance {
        double started = 0.0;
        std::vector<Draft> drafts;
    };
    AudioServiceDual& service_;
    UtteranceHook previous_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::uint64_t>, Utterance> utterances_;
};

// The tracks end in silence longer than the pause: the last utterance has ended once the capture
// threads have taken the last blocks.
void wait_idle(AudioServiceDual& s) {
    if (!test::wait_until_service_idle(s, std::chrono::minutes(5)))
        std::fprintf(stderr, "the service was still busy after five minutes\n");
}

// Listening starts; the speech is played only once both input streams are open, else its first
// moments are never captured.
void start_and_wait_opened(AudioServiceDual& s) {
    const std::string failed = test::start_listening_and_wait_opened(s);
    if (!failed.empty()) std::fprintf(stderr, "input streams: %s\n", failed.c_str());
}

void print_latency(const char* model, const std::vector<Delivery>& ds) {
    for (const char* channel : {"caller", "user"}) {
        std::vector<double> v, delivered, shown, lag;
        long last = 0;
        int out_of_order = 0;
        for (const auto& d : ds) {
            if (d.channel != channel) continue;
            v.push_back(d.delay);
            delivered.push_back(d.from_end);
            shown.push_back(d.on_screen);
            lag.push_back(d.handover_lag);
            out_of_order += d.sequence < last;
            last = std::max(last, d.sequence);
        }
        if (v.empty()) {
            std::printf("  %-6s %-6s no texts delivered\n", model, channel);
            continue;
        }
        const auto d = stats(v);
        std::printf(
            "  %-6s %-6s texts %zu   hand-over to delivery mean %.2f s   max %.2f s   out of order %d\n",
            model, channel, v.size(), d[0], d[2], out_of_order);
        // On screen: the early final text when it stood for the utterance, else the delivered one.
        // Delivered: the text the pause timeout confirmed (archive, echo filter, adaptive updates).
        for (const auto& [what, values] :
             {std::pair{"final text on screen", &shown}, std::pair{"final text delivered", &delivered},
              std::pair{"hand-over", &lag}}) {
            const auto s = stats(*values);
            std::printf("  %-6s %-6s end of speech to %s: mean %.2f s   median %.2f s   max %.2f s\n", model,
                        channel, what, s[0], s[1], s[2]);
        }
    }
}

// The early transcriptions of each channel and when their texts came.
void print_early(const char* model, const Timing& timing) {
    for (const auto& [channel, n] : timing.speculations())
        std::printf("  %-6s %-6s early transcriptions: %d started, %d taken for the text, %d discarded\n",
                    model, channel.c_str(), n[0], n[1], n[2]);
    for (const auto& [channel, v] : timing.early()) {
        const auto s = stats(v);
        std::printf(
            "  %-6s %-6s end of speech to early final text: mean %.2f s   median %.2f s   max %.2f s (%zu)\n",
            model, channel.c_str(), s[0], s[1], s[2], v.size());
    }
}

// Continuous speech on both channels: different sentences, 2.5 s pauses, `seconds` long.
std::pair<std::vector<float>, std::vector<float>> overlap_tracks(const fs::path& dir, double seconds) {
    const char* caller_sentences[] = {"Ich habe heute keine Zeit, aber morgen geht es.",
                                      "Können Sie mich bitte morgen zurückrufen?",
                                      "Die Rechnung schicke ich Ihnen noch heute per Post."};
    const char* user_sentences[] = {"Hallo, ich möchte gerne einen Termin vereinbaren.",
                                    "Am Montag habe ich leider keine Zeit.",
                                    "Ja, das passt mir gut, bis dann."};
    auto build = [&](const char* const* sentences, double offset) {
        std::vector<std::vector<float>> parts;
        for (int i = 0; i < 3; ++i) parts.push_back(test::speech_samples(sentences[i], dir));
        std::vector<float> track;
        double at = offset;
        for (int i = 0; at < seconds; i = (i + 1) % 3) {
            test::mix_in(track, parts[i], at);
            at += static_cast<double>(parts[i].size()) / 16000 + 2.5;
        }
        track.resize(static_cast<std::size_t>((seconds + 4.0) * 16000), 0.0f);
        return track;
    };
    return {build(caller_sentences, 0.3), build(user_sentences, 1.1)};
}

// Replaces both channels' transcription with the fixed-length decoding of a random-weight model; its
// texts go to the window's hook as they are (the gate would take them for inventions).
void use_synthetic_model(AudioServiceDual& service, const fs::path& folder) {
    std::shared_ptr<const whisper::WhisperModel> model = whisper::WhisperModel::load(folder);
    for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()}) {
        ch->transcription_hook = [model, ch](const UtteranceAudio& a) {
            whisper::TranscribeOptions options;
            options.language = "de";
            options.beam_size = std::max(1, ch->current_beam_size.load());
            options.temperatures = {0.0f};
            options.max_new_tokens = 1 + static_cast<int>(4.5 * a.duration_seconds);
            Recognition r;
            r.result = whisper::transcribe_file(model, fs::path(a.wav_path), options);
            return r;
        };
        ch->deliver_hook = [&service, ch](const UtteranceAudio& a, const Recognition& r) {
            if (!service.utterance_hook) return;
            UtteranceEvent e;
            e.kind = UtteranceEvent::Kind::final_text;
            e.channel = ch->name;
            e.spoken = a.spoken;
            e.text = r.result.segments.empty() ? "" : r.result.segments.front().text;
            service.utterance_hook(e);
        };
    }
}

// A call with turns, about 100 s: the caller's lines in the telephone band over a quiet line floor,
// some of them two sentences with a pause between (0.7-1.2 s, shorter than the pause timeout: one
// utterance, in which the early transcription after a short silence is thrown away when the second
// sentence comes), the user's answers (real short ones among them) about a second after each, and on
// the microphone the caller's voice from the loudspeaker, 150 ms late and 10 dB down.
std::pair<std::vector<float>, std::vector<float>> turn_tracks(const fs::path& dir) {
    struct Turn {
        const char* line;
        double gap;  // seconds between the line's two sentences (0: one sentence)
        const char* second;
        const char* answer;
    };
    const Turn turns[] = {
        {"Guten Tag, hier ist die Hausverwaltung Becker, spreche ich mit Frau Schneider?", 0, "",
         "Ja, am Apparat."},
        {"Es geht um die Heizung in Ihrer Wohnung.", 0.8, "Sie hatten uns gestern geschrieben.",
         "Genau, die ist seit Montag kalt."},
        {"Der Monteur könnte am Donnerstag zwischen acht und zwölf Uhr vorbeikommen.", 0, "", "Gut."},
        {"Sind Sie an dem Vormittag zu Hause, oder soll er den Schlüssel beim Nachbarn holen?", 0, "",
         "Ich bin zu Hause."},
        {"Dann trage ich Donnerstag ein.", 1.2, "Der Monteur heißt Herr Wagner.", "Ja."},
        {"Bitte stellen Sie die Thermostate vorher ganz auf, damit er die Leitungen prüfen kann.", 0, "",
         "Mache ich."},
        {"Außerdem brauchen wir noch Ihre Telefonnummer.", 0.7,
         "Unter welcher Nummer erreicht er Sie am besten?", "Am besten auf dem Handy."},
        {"Gut, das habe ich notiert.", 0, "", "Danke."},
        {"Die Kosten übernimmt übrigens der Vermieter.", 1.0, "Sie müssen also nichts bezahlen.",
         "Ach, das ist schön."},
        {"Falls etwas dazwischenkommt, rufen Sie uns bitte bis Mittwoch an.", 0, "", "Alles klar, danke."},
        {"Gern geschehen, dann wünsche ich Ihnen noch einen schönen Tag.", 0, "", "Tschüss."},
    };
    std::vector<float> caller, user;
    double at = 1.0;
    int seed = 1;
    auto speech = [&](const char* text, const char* voice, int speed, bool telephone,
                      const std::string& name) {
        const fs::path file = dir / (name + std::to_string(seed) + ".wav");
        if (!test::synthesize_call_speech(text, voice, speed, telephone, file))
            throw std::runtime_error("espeak-ng or sox failed");
        return audio::read_wav(file).samples;
    };
    for (const auto& turn : turns) {
        auto c = speech(turn.line, "de", 160, true, "turn_caller_");
        if (turn.gap > 0) {
            const auto second = speech(turn.second, "de", 160, true, "turn_caller_second_");
            test::mix_in(c, second, static_cast<double>(c.size()) / 16000 + turn.gap);
        }
        const auto u = speech(turn.answer, "de+f3", 170, false, "turn_user_");
        test::mix_in(caller, c, at);
        test::mix_in(user, c, at + 0.15, 0.3f);
        at += static_cast<double>(c.size()) / 16000 + 1.0;
        test::mix_in(user, u, at);
        at += static_cast<double>(u.size()) / 16000 + 1.2;
        ++seed;
    }
    const auto end = static_cast<std::size_t>((at + 4.0) * 16000);
    caller.resize(end, 0.0f);
    user.resize(end, 0.0f);
    test::mix_in(caller, test::line_floor(at + 4.0, 5), 0.0);
    return {caller, user};
}

// Plays the two tracks into the cable and the microphone as a call (listening starts, the speech
// once both streams are open, listening stops when everything is delivered); the texts' timings.
std::vector<Delivery> play_tracks(AudioServiceDual& service, test::VirtualAudio& va,
                                  const std::vector<float>& caller, const std::vector<float>& user,
                                  const fs::path& dir, const std::string& name, const std::string& model) {
    const fs::path cw = dir / (name + "_caller.wav"), uw = dir / (name + "_user.wav");
    audio::write_wav_pcm16(cw, caller, 16000);
    audio::write_wav_pcm16(uw, user, 16000);
    Timing timing(service);
    DraftTiming drafts(service);
    start_and_wait_opened(service);
    const std::string err = test::play_call(va, cw, uw);
    wait_idle(service);
    service.stop_listening();
    if (!err.empty()) std::fprintf(stderr, "player: %s\n", err.c_str());
    drafts.print(model.c_str());
    print_early(model.c_str(), timing);
    return timing.deliveries();
}

int run(const std::string& model_arg) {
    const bool synthetic = model_arg.rfind("synthetic:", 0) == 0;
    const fs::path synthetic_folder = synthetic ? fs::path(model_arg.substr(10)) : fs::path();
    const std::string model = synthetic ? "synthetic-" + synthetic_folder.filename().string() : model_arg;
    test::ServiceEnv env("bench-service-" + model);
    env.config->audio.whisper_model = synthetic ? "base" : model;
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    AudioConfig& a = env.config->audio;
    a.caller_device = test::device_named(test::kCableOutputName);
    a.user_device = test::device_named(test::kMicrophoneName);
    // BENCH_SPEAKER=1: the caller's pass-through plays into the test speaker, as an installation does.
    a.enable_speaker_output = std::getenv("BENCH_SPEAKER") != nullptr;
    a.output_device = a.enable_speaker_output.get() ? test::device_named(test::kSpeakerName) : std::nullopt;
    if (!a.caller_device.get() || !a.user_device.get()) {
        std::fprintf(stderr, "virtual devices not listed\n");
        return 1;
    }

    const char* drafts = std::getenv("BENCH_DRAFTS");
    env.config->gui.live_preview = !(drafts && std::string(drafts) == "0");
    env.config->gui.live_preview_user = std::getenv("BENCH_USER_DRAFTS") != nullptr;
    const auto load_start = Steady::now();
    // BENCH_SPECULATE_AFTER=<s>: the caller's early transcription after this silence (0: none).
    ServiceParts parts;
    if (const char* after = std::getenv("BENCH_SPECULATE_AFTER"); after && *after) {
        const double seconds = std::atof(after);
        parts.speculative_silence_seconds =
            seconds > 0 ? std::optional<double>(seconds) : std::optional<double>();
    }
    const std::optional<double> speculate = parts.speculative_silence_seconds;
    AudioServiceDual service(*env.config, {}, std::move(parts));
    if (speculate)
        std::printf("caller's early transcription after %.2f s of silence\n", *speculate);
    else
        std::printf("caller's early transcription: none\n");
    if (synthetic) use_synthetic_model(service, synthetic_folder);
    std::printf("\n[%s] service built in %.1f s\n", model.c_str(), seconds_since(load_start));

    // BENCH_PHASES: which of "call", "turns", "overlap" to run (default: all).
    const char* phases_env = std::getenv("BENCH_PHASES");
    const std::string phases = phases_env ? phases_env : "call,turns,overlap";
    auto wanted = [&](const char* phase) { return phases.find(phase) != std::string::npos; };

    if (wanted("turns")) {
        auto [caller, user] = turn_tracks(env.dir.path());
        const auto ds = play_tracks(service, va, caller, user, env.dir.path(), "turns", model);
        std::printf(
            "call with turns (%.0f s of audio per channel, caller in the telephone band), pass-through %s:\n",
            caller.size() / 16000.0, service.caller_channel->enable_output ? "on" : "off");
        print_latency(model.c_str(), ds);
    }

    // The scripted call.
    if (wanted("call")) {
        const auto script = test::scripted_call(env.dir.path());
        const auto ds = play_tracks(service, va, script.caller, script.user, env.dir.path(), "call", model);
        std::printf("scripted call (%.0f s of audio per channel), hand-over to delivery:\n",
                    script.caller.size() / 16000.0);
        print_latency(model.c_str(), ds);
    }

    // A minute of both channels speaking at once.
    if (wanted("overlap")) {
        const double minute = 60.0, step = 5.0;
        auto [caller, user] = overlap_tracks(env.dir.path(), minute);
        const fs::path cw = env.dir / "overlap_caller.wav", uw = env.dir / "overlap_user.wav";
        audio::write_wav_pcm16(cw, caller, 16000);
        audio::write_wav_pcm16(uw, user, 16000);
        std::this_thread::sleep_for(std::chrono::seconds(6));  // the scripted call's history ages out
        Timing timing(service);
        DraftTiming draft_timing(service);
        std::atomic<bool> sampling{true};
        std::mutex samples_mutex;
        std::map<int, std::pair<int, int>> max_workers;  // step -> (caller, user)
        std::thread sampler([&] {
            while (sampling) {
                const int bucket = static_cast<int>(seconds_since(timing.start()) / step);
                std::lock_guard lock(samples_mutex);
                auto& m = max_workers[bucket];
                m.first = std::max(m.first, static_cast<int>(service.caller_channel->pending_utterances()));
                m.second = std::max(m.second, static_cast<int>(service.user_channel->pending_utterances()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // The pause each channel starts the minute with (the scripted call's texts adapted it): an
        // utterance is recorded for its speech, the pre-roll and this pause.
        const double caller_pause = service.caller_channel->pause_timeout,
                     user_pause = service.user_channel->pause_timeout;
        start_and_wait_opened(service);
        const std::string err = test::play_call(va, cw, uw);
        wait_idle(service);
        service.stop_listening();
        sampling = false;
        sampler.join();
        if (!err.empty()) std::fprintf(stderr, "player: %s\n", err.c_str());

        const auto ds = timing.deliveries();
        std::printf(
            "both channels at once for %.0f s: per %.0f s, most utterances pending and delivery delays\n",
            minute, step);
        std::printf("  %6s  %14s  %14s  %22s  %22s\n", "t (s)", "pending caller", "pending user",
                    "caller delay max (n)", "user delay max (n)");
        for (const auto& [bucket, w] : max_workers) {
            double cmax = 0, umax = 0;
            int cn = 0, un = 0;
            for (const auto& d : ds) {
                if (static_cast<int>(d.at / step) != bucket) continue;
                if (d.channel == "caller")
                    cmax = std::max(cmax, d.delay), ++cn;
                else
                    umax = std::max(umax, d.delay), ++un;
            }
            std::printf("  %6.0f  %14d  %14d  %17.2f s (%d)  %17.2f s (%d)\n", bucket * step, w.first,
                        w.second, cmax, cn, umax, un);
        }
        print_latency(model.c_str(), ds);
        draft_timing.print(model.c_str());
        print_early(model.c_str(), timing);
        for (const auto& [channel, pause] :
             {std::pair{"caller", caller_pause}, std::pair{"user", user_pause}}) {
            std::printf("  %-6s %-6s pause at the start %.2f s, first utterances recorded:", model.c_str(),
                        channel, pause);
            const auto r = timing.recorded(channel);
            for (std::size_t i = 0; i < std::min<std::size_t>(r.size(), 4); ++i) std::printf(" %.2f s", r[i]);
            std::printf("\n");
        }
    }
    for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()})
        std::printf("  %-6s input overflows %ld\n", ch->name.c_str(), ch->input_overflows());
    return 0;
}

}  // namespace

// A child process that never sleeps, pinned to one CPU; made before any thread exists.
pid_t start_spinner(int cpu) {
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
    }
    return pid;
}

int main(int argc, char** argv) {
    // The resident memory's peak of the whole process (the service, both channels, the models).
    struct PeakMemory {
        ~PeakMemory() {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("peak resident memory %.0f MB\n", usage.ru_maxrss / 1024.0);
        }
    } peak;
    pid_t spinner = -1;
    if (const char* cpu = std::getenv("BENCH_SPIN_CPU"); cpu && *cpu) {
        spinner = start_spinner(std::atoi(cpu));
        std::printf("bench_service: a process spins on CPU %s throughout\n", cpu);
    }
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) models.emplace_back(argv[i]);
    if (models.empty()) models = {"base", "small"};
    std::printf("bench_service: %u hardware threads, %d in the affinity mask, %d per transcription\n",
                std::thread::hardware_concurrency(), platform::usable_cpu_count(),
                whisper::default_transcription_threads());
    int rc = 0;
    for (const auto& m : models) {
        try {
            rc |= run(m);
        } catch (const std::exception& e) {
            std::printf("\n[%s] skipped: %s\n", m.c_str(), e.what());
        }
    }
    if (spinner > 0) {
        kill(spinner, SIGKILL);
        waitpid(spinner, nullptr, 0);
    }
    return rc;
}
