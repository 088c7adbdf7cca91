#pragma once
// Shared set-up of the service tests: a user-data folder in the scratch area with its config.json,
// the Silero model seeded into torch_hub, the hub cache of the test models, a recorder of the engine's
// log lines and of delivered texts, and speech samples.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/log_recorder.h"
#include "core/config.h"
#include "engine/audio_service_dual.h"
#include "support/scratch_dir.h"

namespace talmirone::test {

// Root of the test hub cache (TALMIRONE_TEST_HUB, else ~/.cache/talmirone-test-assets/hub).
std::filesystem::path test_hub_root();
// Points the model look-up at the test hub cache (HF_HUB_CACHE).
void use_test_hub();
// Copies the shared Silero model into <temp_dir>/torch_hub as the channel expects it.
void seed_silero(const std::filesystem::path& temp_dir);

// A configuration in its own user-data folder with the test hub and the Silero model in place, no
// devices chosen, model "base".
struct ServiceEnv {
    explicit ServiceEnv(const std::string& name);
    ScratchDir dir;
    std::unique_ptr<Config> config;
};

// Collects the engine's log lines while alive (debug included); clear() forgets those seen so far.
class LogRecorder {
public:
    std::vector<log::LineRecorder::Line> lines() const;
    bool contains(const std::string& fragment) const;
    std::size_t count(const std::string& fragment) const;
    void clear();
    // Every line, one per row, for failure messages.
    std::string dump() const;

private:
    log::LineRecorder capture_;
    std::atomic<std::size_t> first_{0};
};

// Collects delivered (channel, text) pairs; waits for a number of them.
class Deliveries {
public:
    void add(const std::string& channel, const std::string& text);
    std::vector<std::pair<std::string, std::string>> all() const;
    // Waits until at least n texts arrived or the time is up; returns whether they did.
    bool wait_for(std::size_t n, double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> items_;
};

// Speech made with espeak-ng as 16-kHz float samples; throws when the tools fail.
std::vector<float> speech_samples(const std::string& text, const std::filesystem::path& dir,
                                  const std::string& voice = "de");
// The same written as a WAV file `wav`; throws when the tools fail.
void speech_wav(const std::string& text, const std::filesystem::path& wav, const std::string& voice = "de");

// The scripted two-party call: the caller's track (a sentence, then a short farewell that the
// recogniser writes as a stock phrase) and the user's track (an attenuated copy of the caller's words
// 150 ms late, as a loudspeaker next to the microphone gives, and the user's own answer in between),
// equally long, at 16 kHz, with enough silence after each utterance to end it.
struct CallScript {
    std::string caller_first, caller_farewell, user_answer;
    std::vector<float> caller, user;
};
CallScript scripted_call(const std::filesystem::path& dir);

// Adds samples × gain into track from at_seconds (16 kHz) on, growing the track as needed.
void mix_in(std::vector<float>& track, const std::vector<float>& samples, double at_seconds,
            float gain = 1.0f);

// The index of the audio device with this name, if listed.
std::optional<int> device_named(const std::string& name);

class VirtualAudio;
// A call on the unpaced file devices: the cable delivers `caller`, the microphone `user` (nothing by
// default); both channels are pointed at them (without pass-through) and get clocks that step 30 ms
// per block. The caller checks that both devices are listed.
ServiceParts file_device_call(VirtualAudio& va, AudioConfig& audio, const std::vector<float>& caller,
                              const std::vector<float>& user = {});

// A recorded track in place of an input device: once started, a thread of its own hands the track to
// the channel block by block and then silence, as fast as the channel takes them (its callback waits
// while the inbox is full), until stopped; a reopened stream goes on where the last one stopped.
// Nothing is lost or repeated, so a replay cuts the same blocks on every machine (the ALSA file
// devices lose blocks under PortAudio at 480 frames, although arecord reads the same file whole).
// pace, when given, is called on that thread before each block with the block's place in the track
// (seconds); it may wait, to hold the track at a point until something else has happened.
using TrackPace = std::function<void(double seconds)>;
CaptureOpener track_capture(std::vector<float> track, TrackPace pace = {});
// A pace that holds the track once it reaches `seconds` until `ready` says so (at most 30 s: a test
// whose condition never comes fails on what it then finds instead of hanging).
TrackPace hold_track_at(double seconds, std::function<bool()> ready);

// A pace that feeds a channel's block only where the pause it will be cut with is settled
// (AudioChannel::pause_fixed_before): where a text still to come could change it, the track waits
// until that text path is through, as a machine would whose recogniser is always done in time. With
// it a replay with the adaptive pause on is cut at the same points on every machine. `channel` is
// filled in once the service exists (the track waits until then); the track's block at t seconds is
// judged at kReplayClockStart + t.
TrackPace pace_settled_pause(std::shared_ptr<std::atomic<AudioChannel*>> channel);

// A call replayed from two recorded tracks (the caller's and the user's, silence by default): both
// channels read their track through track_capture (with no stall watch: a held track is no lost
// device), without pass-through, and get clocks that step
// 30 ms per block from kReplayClockStart (caller_clock, user_clock), so their time is audio time: a
// block `t` seconds into its track is judged at kReplayClockStart + t.
inline constexpr double kReplayClockStart = 100.0;
struct ReplayedCall {
    ServiceParts parts;
    std::shared_ptr<ManualClock> caller_clock;
    std::shared_ptr<ManualClock> user_clock;
};
ReplayedCall replayed_call(AudioConfig& audio, std::vector<float> caller, std::vector<float> user = {},
                           TrackPace caller_pace = {}, TrackPace user_pace = {});

// Replays the call that replayed_call (or file_device_call) set up in audio time: listening starts, the
// unpaced devices deliver their blocks as fast as the capture threads take them, and listening stops once
// both channels have judged `seconds` of audio (their clocks from the parts count 30 ms per block); stop()
// judges what still waits, hands over an utterance being recorded, and the workers finish. Give the tracks a
// trailing silence longer than the pause, so the blocks judged past their end are silence. Returns "" when
// everything was transcribed within the limit, else what went wrong.
std::string replay_call(AudioServiceDual& service, const ManualClock& caller_clock,
                        const ManualClock& user_clock, double seconds,
                        std::chrono::seconds limit = std::chrono::seconds(600));

// Plays the two WAV files into the virtual cable and microphone at the same time; returns the first
// player's error, empty when both played.
std::string play_call(const VirtualAudio& va, const std::filesystem::path& caller_wav,
                      const std::filesystem::path& user_wav);

// Lower-cased text with everything but letters, digits and spaces removed (for loose comparisons of
// recognised text).
std::string normalized(const std::string& text);

// Until neither channel holds a block in its inbox, records or holds an utterance (on a busy
// machine the capture thread may still be behind the audio); false when the limit passed first.
[[nodiscard]] bool wait_until_service_idle(AudioServiceDual& service, std::chrono::seconds limit);

// Starts listening and waits until both channels' input streams have opened (CaptureEvent::opened):
// audio played before then is never heard. Returns "" when both opened, else what happened (a
// channel whose stream failed, or the limit). Installs the channels' capture hooks.
std::string start_listening_and_wait_opened(AudioServiceDual& service,
                                            std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace talmirone::test
