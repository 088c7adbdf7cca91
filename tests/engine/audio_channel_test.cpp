// AudioChannel: the recording state machine and its timing, the measurement and the utterance
// worker, capture and pass-through on virtual devices, and bad input.
#include "engine/audio_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "support/log_recorder.h"
#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "core/config.h"
#include "engine/utterance_files.h"
#include "engine_access.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;
using log::Level;

constexpr int kRate = 16000;
constexpr int kBlock = 480;

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

// Decisions for the state-machine tables, where each block's verdict must be set exactly; the
// channel's use of the real model is covered by the capture tests below.
class ScriptedVad final : public VoiceActivityModel {
public:
    std::vector<bool> verdicts;
    std::size_t next = 0;
    bool is_speech(std::span<const float>, int) override {
        return next < verdicts.size() && verdicts[next++];
    }
    double get_threshold() const override { return 0.45; }
};

// Holds the capture thread inside the speech test until released (every verdict: no speech).
struct HeldVad final : VoiceActivityModel {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    bool is_speech(std::span<const float>, int) override {
        ++calls;
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return release; });
        return false;
    }
    double get_threshold() const override { return 0.45; }
    void let_go() {
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    }
};

int device_index(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    throw std::runtime_error("device not listed: " + name);
}

// Waits (real time) until pred holds or the limit passes.
template <typename Pred>
bool eventually(Pred pred, double seconds = 20.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Hook recorder: what the worker handed over, read while the file still exists.
struct Handed {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> calls;
    std::vector<audio::WavData> files;
    TranscriptionHook hook(bool fail = false) {
        return [this, fail](const UtteranceAudio& a) {
            auto wav = audio::read_wav(a.wav_path);
            std::lock_guard lock(mutex);
            calls.emplace_back(a.wav_path, a.duration_seconds);
            files.push_back(std::move(wav));
            if (fail) throw std::runtime_error("transcription failed");
            return Recognition{};
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

class AudioChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_dir_ = new test::ScratchDir("audio_channel_suite");
        devices_ = new test::VirtualAudio(*suite_dir_ / "alsa");
        audio::refresh_devices();
        hub_ = *suite_dir_ / "temp_audio" / "torch_hub";
        fs::create_directories(SileroVAD::model_path(hub_).parent_path());
        fs::copy_file(fs::path(test::env_or("TALMIRONE_SHARED_DIR", "")) / "models" / "silero_vad.jit",
                      SileroVAD::model_path(hub_));
        speech_ = new std::vector<float>();
        const fs::path wav = *suite_dir_ / "speech.wav";
        if (test::synthesize_speech("Guten Tag, ich rufe wegen meines Termins am Montag an.", "de", wav))
            *speech_ = audio::read_wav(wav).samples;
    }
    static void TearDownTestSuite() {
        delete devices_;
        delete speech_;
        delete suite_dir_;
    }

    void SetUp() override {
        tmp_ = std::make_unique<test::ScratchDir>("audio_channel_tmp");
        ::setenv("TMPDIR", tmp_->path().c_str(), 1);  // where the utterance files go
        config_ = std::make_unique<Config>(tmp_->path() / "base", DeviceDiscovery{});
        config_->audio.temp_dir = hub_.parent_path();
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    bool temp_folder_has_wav() const {
        for (const auto& e : fs::directory_iterator(tmp_->path()))
            if (e.path().extension() == ".wav") return true;
        return false;
    }

    std::unique_ptr<AudioChannel> scripted_channel(ScriptedVad*& vad, std::shared_ptr<ManualClock> clock) {
        auto v = std::make_unique<ScriptedVad>();
        vad = v.get();
        ChannelParts parts;
        parts.clock = std::move(clock);
        parts.vad = std::move(v);
        return std::make_unique<AudioChannel>(*config_, "caller", std::nullopt, false, std::nullopt,
                                              std::move(parts));
    }

    std::unique_ptr<AudioChannel> real_channel(const std::string& name, std::optional<int> device,
                                               bool out = false,
                                               std::optional<int> out_device = std::nullopt) {
        ChannelParts parts;
        parts.clock = std::make_shared<ManualClock>(100.0, 0.03);  // time follows the unpaced audio
        return std::make_unique<AudioChannel>(*config_, name, device, out, out_device, std::move(parts));
    }

    static test::ScratchDir* suite_dir_;
    static test::VirtualAudio* devices_;
    static fs::path hub_;
    static std::vector<float>* speech_;
    std::unique_ptr<test::ScratchDir> tmp_;
    std::unique_ptr<Config> config_;
};
test::ScratchDir* AudioChannelTest::suite_dir_ = nullptr;
test::VirtualAudio* AudioChannelTest::devices_ = nullptr;
fs::path AudioChannelTest::hub_;
std::vector<float>* AudioChannelTest::speech_ = nullptr;

TEST(AudioChannelRules, ThresholdAndBlockSize) {
    const double expected[] = {0.2, 0.325, 0.45, 0.575};
    for (int v = 0; v < 4; ++v) EXPECT_DOUBLE_EQ(vad_threshold_for(v), expected[v]) << v;
    EXPECT_EQ(block_frames_for(16000), 480);
    EXPECT_EQ(block_frames_for(44100), 1323);
    EXPECT_EQ(block_frames_for(8000), 240);
}

TEST(AudioChannelRules, MeasuresAnUtterance) {
    std::vector<float> s(16000, 0.5f);
    s[10] = -0.9f;
    const auto m = measure_utterance(s, 16000);
    EXPECT_DOUBLE_EQ(m.duration_seconds, 1.0);
    EXPECT_NEAR(m.mean, (15999 * 0.5 + 0.9) / 16000, 1e-9);
    EXPECT_NEAR(m.peak, 0.9, 1e-6);
    EXPECT_NEAR(m.rms, std::sqrt((15999 * 0.25 + 0.81) / 16000), 1e-9);
    EXPECT_NEAR(m.db, 20 * std::log10(m.rms + 1e-10), 1e-12);
}

// Silence after the last speech block: shorter than the pause stays inside the utterance, exactly
// the pause (or more) hands it over without the current block.
TEST_F(AudioChannelTest, PauseOfExactlyTheTimeoutEndsTheUtterance) {
    struct Case {
        double silence;
        bool handed_over;
    } cases[] = {{1.5, false}, {1.96875, false}, {2.0, true}, {2.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silence);
        auto clock = std::make_shared<ManualClock>(10.0);
        ScriptedVad* vad = nullptr;
        auto ch = scripted_channel(vad, clock);
        Handed handed;
        ch->transcription_hook = handed.hook();
        ch->is_listening = true;
        log::LineRecorder log;

        vad->verdicts = {true, true, false, false};
        std::vector<float> loud = constant(kBlock, 0.3f);
        for (int i = 0; i < 17; ++i) {  // 17 speech blocks (0.51 s) from t=10.0 to t=10.5
            vad->next = i == 0 ? 0 : 1;
            clock->set(10.0 + i * 0.03125);
            AudioChannelTestAccess(*ch).block(loud);
        }
        const double last = *AudioChannelTestAccess(*ch).last_speech_time();
        clock->set(last + 0.5);
        vad->next = 2;
        AudioChannelTestAccess(*ch).block(constant(kBlock, 0.01f));  // inside the pause: appended
        clock->set(last + c.silence);
        vad->next = 3;
        AudioChannelTestAccess(*ch).block(constant(kBlock, 0.02f));

        ch->wait_for_workers();
        EXPECT_EQ(AudioChannelTestAccess(*ch).is_recording(), !c.handed_over);
        EXPECT_EQ(AudioChannelTestAccess(*ch).utterance_handed_over(), c.handed_over);
        EXPECT_EQ(AudioChannelTestAccess(*ch).last_speech_time().has_value(), !c.handed_over);
        ASSERT_EQ(handed.count(), c.handed_over ? 1u : 0u);
        if (c.handed_over) {
            EXPECT_TRUE(log.has(Level::info, "caller: ⏸️ Pause timeout (" + log::fixed(c.silence, 1) +
                                                 "s) - processing audio"));
            // 17 speech blocks and the one silent block before the timeout; not the block that hit it.
            EXPECT_EQ(handed.files[0].samples.size(), 18u * kBlock);
            EXPECT_NEAR(handed.calls[0].second, 18.0 * kBlock / kRate, 1e-9);
            EXPECT_NEAR(handed.files[0].samples.back(), 0.01f, 1.0f / 32768);
        } else {
            EXPECT_EQ(AudioChannelTestAccess(*ch).buffered_blocks(), 19u);
        }
    }
}

// An utterance begins with the blocks just before its first speech block (the pre-roll, here 4 of
// 6 silent blocks, oldest first), so a soft onset the model misses is kept; blocks of an earlier
// call or of the previous utterance never become pre-roll.
TEST_F(AudioChannelTest, UtteranceStartsWithThePreRollAndLogsTheLevel) {
    auto clock = std::make_shared<ManualClock>(0.0);
    auto v = std::make_unique<ScriptedVad>();
    ScriptedVad* vad = v.get();
    ChannelParts parts;
    parts.clock = clock;
    parts.vad = std::move(v);
    parts.pre_roll_seconds = 0.12;  // 4 blocks
    auto ch = std::make_unique<AudioChannel>(*config_, "caller", std::nullopt, false, std::nullopt,
                                             std::move(parts));
    Handed handed;
    ch->transcription_hook = handed.hook();
    ch->is_listening = true;
    AudioChannelTestAccess at(*ch);
    log::LineRecorder log;
    vad->verdicts = {false, false, false, false, false, false};
    vad->verdicts.resize(26, true);  // then 20 speech blocks
    for (int i = 0; i < 6; ++i) at.block(constant(kBlock, 0.01f * (i + 1)));
    EXPECT_FALSE(at.is_recording());
    EXPECT_EQ(at.buffered_blocks(), 0u);
    EXPECT_EQ(at.pre_roll_blocks(), 4u);
    at.block(constant(kBlock, 0.25f));
    EXPECT_TRUE(at.is_recording());
    EXPECT_FALSE(at.utterance_handed_over());
    EXPECT_EQ(at.pre_roll_blocks(), 0u);
    EXPECT_TRUE(log.has(Level::info, "caller: 🎙️ Speech detected (level=0.2500) - starting recording"));
    for (int i = 1; i < 20; ++i) at.block(constant(kBlock, 0.25f));

    clock->set(5.0);  // the pause ends the utterance
    at.block(constant(kBlock, 0.0f));
    ch->wait_for_workers();
    ASSERT_EQ(handed.count(), 1u);
    const auto& samples = handed.files[0].samples;
    ASSERT_EQ(samples.size(), 24u * kBlock);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(samples[i * kBlock], 0.01f * (i + 3), 1.0f / 32768) << i;
    EXPECT_NEAR(samples[4 * kBlock], 0.25f, 1.0f / 32768);

    // The block that ended the utterance starts the next pre-roll.
    EXPECT_EQ(at.pre_roll_blocks(), 1u);
    ch->stop();

    // After stop() no block reaches the channel.
    ch->on_audio_block(constant(kBlock, 0.25f));
    EXPECT_EQ(at.inbox_blocks(), 0u);
}

// The audio library's callback only copies the block for the capture thread: while the speech test
// is stuck, blocks keep arriving and wait in order; nothing is judged on the callback's thread.
TEST_F(AudioChannelTest, CallbackOnlyCopiesWhileTheCaptureThreadJudges) {
    devices_->write_input(test::kCableOutputName, constant(kRate * 4, 0.1f), 5.0);
    auto v = std::make_unique<HeldVad>();
    HeldVad* vad = v.get();
    ChannelParts parts;
    parts.clock = std::make_shared<ManualClock>(0.0, 0.03);
    parts.vad = std::move(v);
    AudioChannel ch(*config_, "caller", device_index(test::kCableOutputName), false, std::nullopt,
                    std::move(parts));
    AudioChannelTestAccess at(ch);

    ch.is_listening = true;  // the callback alone, on this thread: a copy, no speech test
    ch.on_audio_block(constant(kBlock, 0.2f));
    EXPECT_EQ(at.inbox_blocks(), 1u);
    EXPECT_EQ(vad->calls, 0);
    ch.is_listening = false;

    ch.start();
    ASSERT_TRUE(eventually([&] { return vad->calls == 1 && at.inbox_blocks() >= 20; }));
    EXPECT_EQ(vad->calls, 1);  // the capture thread waits in the first speech test, blocks pile up
    vad->let_go();
    ASSERT_TRUE(eventually([&] { return vad->calls > 20; }));
    ch.stop();
    EXPECT_LE(at.inbox_blocks(), kInboxLimitBlocks);  // the unpaced device outruns it: bounded
}

// A capture thread held up longer than the stall time behind an unpaced device (a busy machine)
// makes the audio callback wait for room: that is no stalled device. Reported as one, the channel
// would also reopen the stream, and closing it would wait for the very callback that waits for the
// capture thread.
TEST_F(AudioChannelTest, ACaptureThreadThatFallsBehindIsNoStalledDevice) {
    devices_->write_input(test::kCableOutputName, constant(kRate * 4, 0.1f), 5.0);
    auto v = std::make_unique<HeldVad>();
    HeldVad* vad = v.get();
    ChannelParts parts;
    parts.clock = std::make_shared<ManualClock>(0.0, 0.03);
    parts.vad = std::move(v);
    AudioChannel ch(*config_, "caller", device_index(test::kCableOutputName), false, std::nullopt,
                    std::move(parts));
    AudioChannelTestAccess at(ch);
    std::mutex events_mutex;
    std::vector<CaptureEvent> events;
    ch.on_capture = [&](CaptureEvent e, const std::string&) {
        std::lock_guard lock(events_mutex);
        events.push_back(e);
    };
    ch.start();
    // The first speech test holds the capture thread while the device fills the inbox to its limit.
    ASSERT_TRUE(eventually([&] { return vad->calls == 1 && at.inbox_blocks() == kInboxLimitBlocks; }));
    std::this_thread::sleep_for(std::chrono::duration<double>(AudioChannel::kStallSeconds + 1.0));
    vad->let_go();
    // Well past the first batch, with the device still delivering.
    ASSERT_TRUE(eventually([&] { return vad->calls > int(2 * kInboxLimitBlocks); }, 60.0));
    ch.stop();
    ASSERT_TRUE(eventually([&] { return !ch.capture_thread_running(); }));
    std::lock_guard lock(events_mutex);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), CaptureEvent::opened);
    EXPECT_EQ(std::count(events.begin(), events.end(), CaptureEvent::stalled), 0);
}

// An utterance cut off by stop() is handed over then, and nothing of it is left for the next start.
TEST_F(AudioChannelTest, StopHandsOverTheUtteranceBeingRecorded) {
    auto clock = std::make_shared<ManualClock>(0.0);
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, clock);
    Handed handed;
    ch->transcription_hook = handed.hook();
    ch->is_listening = true;
    vad->verdicts = std::vector<bool>(30, true);
    for (int i = 0; i < 30; ++i) {
        clock->set(i * 0.03);
        AudioChannelTestAccess(*ch).block(constant(kBlock, 0.3f));
    }
    ch->stop();
    ch->wait_for_workers();
    ASSERT_EQ(handed.count(), 1u);
    EXPECT_EQ(handed.files[0].samples.size(), 30u * kBlock);
    EXPECT_FALSE(AudioChannelTestAccess(*ch).is_recording());

    ch->is_listening = true;  // as after the next start: a late silent block hands over nothing
    clock->set(100.0);
    AudioChannelTestAccess(*ch).block(constant(kBlock, 0.0f));
    ch->wait_for_workers();
    EXPECT_EQ(handed.count(), 1u);
    EXPECT_FALSE(temp_folder_has_wav());
}

// Blocks still waiting in the inbox when the call stops (the capture thread lagging behind the
// audio) are judged by stop() itself: the last utterance is handed over whole, in order, and the
// inbox is empty afterwards.
TEST_F(AudioChannelTest, StopJudgesTheBlocksStillInTheInbox) {
    auto clock = std::make_shared<ManualClock>(0.0, 0.03);
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, clock);
    Handed handed;
    ch->transcription_hook = handed.hook();
    AudioChannelTestAccess at(*ch);
    ch->is_listening = true;  // no capture thread: every block stays in the inbox
    vad->verdicts = std::vector<bool>(40, true);
    for (int i = 0; i < 40; ++i) ch->on_audio_block(constant(kBlock, 0.001f * (i + 1)));
    ASSERT_EQ(at.inbox_blocks(), 40u);
    EXPECT_EQ(vad->next, 0u);

    ch->stop();
    EXPECT_EQ(at.inbox_blocks(), 0u);
    EXPECT_EQ(vad->next, 40u);
    ch->wait_for_workers();
    ASSERT_EQ(handed.count(), 1u);
    const auto& samples = handed.files[0].samples;
    ASSERT_EQ(samples.size(), 40u * kBlock);
    for (int i = 0; i < 40; i += 13) EXPECT_NEAR(samples[i * kBlock], 0.001f * (i + 1), 1.0f / 32768) << i;
}

// The capture path in audio time: a recorded call (speech with a short gap inside an utterance and
// pauses that end one) replayed from the unpaced file device twenty times, each time into a fresh
// channel with the real Silero model, is cut into the same utterances at the same points every time.
TEST_F(AudioChannelTest, RecordedCallIsCutAtTheSamePointsEveryTime) {
    ASSERT_FALSE(speech_->empty()) << "speech synthesis failed";
    std::vector<float> track(kRate / 2, 0.0f);
    for (double gap : {0.6, 3.0, 0.3, 3.0}) {
        track.insert(track.end(), speech_->begin(), speech_->end());
        track.insert(track.end(), static_cast<std::size_t>(gap * kRate), 0.0f);
    }
    const double seconds = static_cast<double>(track.size()) / kRate;
    devices_->write_input(test::kCableOutputName, track, 30.0);

    std::vector<std::vector<std::size_t>> runs;
    for (int run = 0; run < 20; ++run) {
        auto ch = real_channel("caller", device_index(test::kCableOutputName));
        auto clock = std::static_pointer_cast<ManualClock>(ch->clock);
        std::mutex mutex;
        std::vector<std::size_t> cuts;  // samples per handed-over utterance
        ch->transcription_hook = [&](const UtteranceAudio& a) {
            const auto n = audio::read_wav(a.wav_path).samples.size();
            std::lock_guard lock(mutex);
            cuts.push_back(n);
            return Recognition{};
        };
        const double end = clock->peek() + seconds;
        ch->start();
        ASSERT_TRUE(eventually([&] { return clock->peek() >= end; }, 60.0)) << run;
        ch->stop();
        ch->wait_for_workers();
        runs.push_back(cuts);
    }
    ASSERT_EQ(runs[0].size(), 2u);  // each pair of sentences with its short gap is one utterance
    for (int run = 1; run < 20; ++run) EXPECT_EQ(runs[run], runs[0]) << run;
}

// Utterances of one channel reach the hook one at a time and in the order spoken, also when the
// first takes long and the next ones are short; a queue of more than a few is logged as a backlog.
TEST_F(AudioChannelTest, UtterancesAreProcessedOneAtATimeInOrder) {
    auto clock = std::make_shared<ManualClock>(0.0);
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, clock);
    AudioChannelTestAccess at(*ch);
    std::mutex m;
    std::vector<std::size_t> order;
    int running = 0, most_running = 0;
    ch->transcription_hook = [&](const UtteranceAudio& a) {
        const std::size_t blocks = audio::read_wav(a.wav_path).samples.size() / kBlock;
        {
            std::lock_guard lock(m);
            most_running = std::max(most_running, ++running);
        }
        // The longest utterance takes longest, as a transcription does.
        std::this_thread::sleep_for(std::chrono::milliseconds(blocks > 40 ? 400 : 20));
        std::lock_guard lock(m);
        order.push_back(blocks);
        --running;
        return Recognition{};
    };
    std::vector<std::pair<CaptureEvent, std::string>> events;
    ch->on_capture = [&](CaptureEvent e, const std::string& detail) {
        std::lock_guard lock(m);
        events.emplace_back(e, detail);
    };
    ch->is_listening = true;
    log::LineRecorder log;
    const std::size_t lengths[] = {60, 20, 21, 22, 23, 24};  // speech blocks per utterance
    double t = 0.0;
    for (std::size_t speech : lengths) {
        vad->verdicts.assign(speech, true);
        vad->verdicts.push_back(false);
        vad->next = 0;
        for (std::size_t i = 0; i < speech; ++i, t += 0.03) {
            clock->set(t);
            at.block(constant(kBlock, 0.3f));
        }
        t += 3.0;  // silence past the pause: hands the utterance over without the block
        clock->set(t);
        at.block(constant(kBlock, 0.0f));
    }
    EXPECT_GE(ch->pending_utterances(), 5u);
    ch->wait_for_workers();
    EXPECT_EQ(ch->pending_utterances(), 0u);
    // Each later utterance carries the silent block that ended the one before as its pre-roll.
    EXPECT_EQ(order, (std::vector<std::size_t>{60, 21, 22, 23, 24, 25}));
    EXPECT_EQ(most_running, 1);
    EXPECT_TRUE(log.has(Level::warning, "caller: ⏳ Rückstau: 4 Äußerungen warten auf die Transkription"));
    // The backlog is reported once when it forms (not again as it grows) and once when it is gone.
    const std::vector<std::pair<CaptureEvent, std::string>> expected{{CaptureEvent::falling_behind, "4"},
                                                                     {CaptureEvent::caught_up, ""}};
    EXPECT_EQ(events, expected);
}

TEST(AudioChannelRules, LongSpeechIsCutAtTheQuietestBlockOfItsLastSeconds) {
    auto blocks_of = [](std::vector<float> levels) {
        std::vector<std::vector<float>> b;
        for (float l : levels) b.push_back(std::vector<float>(4, l));
        return b;
    };
    struct Case {
        const char* label;
        std::vector<float> levels;
        std::size_t search;
        std::size_t cut;
    } cases[] = {
        {"quiet block inside the window", {0.0f, 0.5f, 0.4f, 0.1f, 0.3f, 0.6f}, 16, 3},
        {"quieter block before the window is not taken", {0.0f, 0.5f, 0.4f, 0.2f, 0.3f, 0.6f}, 12, 3},
        {"equal blocks: the earliest in the window", {0.2f, 0.2f, 0.2f, 0.2f}, 8, 2},
        {"window larger than the recording", {0.3f, 0.1f, 0.2f}, 100, 1},
        {"window smaller than one block: the last block", {0.1f, 0.5f}, 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quietest_cut_block(blocks_of(c.levels), c.search), c.cut) << c.label;
}

// 18 s without a pause long enough to end the utterance: at 15 s the recording is handed over up to
// and including the quietest block of its last 3 s, and goes straight on; the pieces together hold
// every block once, in order.
TEST_F(AudioChannelTest, LongSpeechIsHandedOverInPiecesWithNothingLostOrDoubled) {
    auto clock = std::make_shared<ManualClock>(0.0, 0.03);
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, clock);
    AudioChannelTestAccess at(*ch);
    Handed handed;
    ch->transcription_hook = handed.hook();
    ch->is_listening = true;
    log::LineRecorder log;
    const std::size_t total = 600, quiet = 450;  // 18 s; block 450 lies 1.5 s before the 15-s mark
    vad->verdicts.assign(total, true);
    auto level = [&](std::size_t i) {
        return i == quiet ? 0.002f : 0.1f + 0.0004f * static_cast<float>(i % 500);
    };
    for (std::size_t i = 0; i < total; ++i) at.block(constant(kBlock, level(i)));
    ch->wait_for_workers();
    ASSERT_EQ(handed.count(), 1u);
    EXPECT_TRUE(at.is_recording());
    EXPECT_EQ(at.buffered_blocks(), total - quiet - 1);
    EXPECT_TRUE(log.has(Level::info, "caller: ✂️ Lange Rede - übergebe 13.5s, Aufnahme läuft weiter"));
    ch->stop();
    ch->wait_for_workers();
    ASSERT_EQ(handed.count(), 2u);

    std::vector<float> joined = handed.files[0].samples;
    joined.insert(joined.end(), handed.files[1].samples.begin(), handed.files[1].samples.end());
    ASSERT_EQ(joined.size(), total * kBlock);
    EXPECT_EQ(handed.files[0].samples.size(), (quiet + 1) * kBlock);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_NEAR(joined[i * kBlock + kBlock / 2], level(i), 1.0f / 32768) << "block " << i;
}

// Too short, too quiet and empty utterances end at the worker with their warning; none reaches the
// hook or leaves a file.
TEST_F(AudioChannelTest, WorkerDropsEmptyShortAndQuietUtterances) {
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, std::make_shared<ManualClock>());
    Handed handed;
    ch->transcription_hook = handed.hook();
    const float quiet = static_cast<float>(std::pow(10.0, -45.0 / 20.0));  // RMS -45 dB
    struct Case {
        const char* label;
        std::vector<std::vector<float>> blocks;
        std::string warning;
    } cases[] = {
        {"empty", {}, "caller: Empty audio buffer"},
        {"0.4 s", std::vector<std::vector<float>>(40, constant(160, 0.3f)),
         "caller: Audio too short (0.40s), skipping"},
        {"-45 dB", std::vector<std::vector<float>>(50, constant(kBlock, quiet)),
         "caller: ⚠️  Audio zu leise (-45.0 dB) - wahrscheinlich nur Rauschen, überspringe"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        log::LineRecorder log;
        AudioChannelTestAccess(*ch).process(c.blocks);
        EXPECT_TRUE(log.has(Level::warning, c.warning));
    }
    EXPECT_EQ(handed.count(), 0u);
    EXPECT_FALSE(temp_folder_has_wav());
}

// A kept utterance: the six measurement lines, a mono 16-bit WAV at the channel's rate handed to
// the hook, and no file afterwards, also when the hook fails.
TEST_F(AudioChannelTest, WorkerWritesTheWavAndAlwaysDeletesIt) {
    ScriptedVad* vad = nullptr;
    auto ch = scripted_channel(vad, std::make_shared<ManualClock>());
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Handed handed;
        ch->transcription_hook = handed.hook(fail);
        log::LineRecorder log;
        AudioChannelTestAccess(*ch).process(std::vector<std::vector<float>>(25, constant(kBlock, 0.5f)));
        ASSERT_EQ(handed.count(), 1u);
        const auto& [path, seconds] = handed.calls[0];
        EXPECT_DOUBLE_EQ(seconds, 0.75);
        EXPECT_EQ(fs::path(path).parent_path(), tmp_->path());
        EXPECT_EQ(fs::path(path).extension(), ".wav");
        EXPECT_TRUE(utterance_files::is_utterance_file_name(fs::path(path).filename().string())) << path;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(handed.files[0].sample_rate, kRate);
        EXPECT_EQ(handed.files[0].channels, 1);
        EXPECT_EQ(handed.files[0].samples.size(), 25u * kBlock);
        EXPECT_NEAR(handed.files[0].samples[0], 0.5f, 1.0f / 32768);
        for (const char* line :
             {"caller: 🎧 Processing audio:", "  Duration: 0.75s", "  Level (mean): 0.500000",
              "  Level (max): 0.500000", "  RMS: 0.500000", "  dB: -6.0"})
            EXPECT_TRUE(log.has(Level::info, line)) << line;
        EXPECT_EQ(log.has(Level::error, "caller: Audio processing error: transcription failed"), fail);
    }
    EXPECT_FALSE(temp_folder_has_wav());
}

// The real model rejects a 44.1 kHz block; the level then decides, strictly above 0.005.
TEST_F(AudioChannelTest, ModelFailureFallsBackToTheLevel) {
    config_->audio.sample_rate = 44100;
    auto ch = real_channel("user", std::nullopt);
    ch->is_listening = true;
    const int block = block_frames_for(44100);
    log::LineRecorder log;
    AudioChannelTestAccess(*ch).block(constant(block, 0.0049f));
    EXPECT_FALSE(AudioChannelTestAccess(*ch).is_recording());
    EXPECT_TRUE(log.has(Level::debug, "user: VAD error, using fallback: "));
    AudioChannelTestAccess(*ch).block(constant(block, 0.0051f));
    EXPECT_TRUE(AudioChannelTestAccess(*ch).is_recording());
}

// Capture from the virtual cable with the real model: an utterance of espeak speech arrives at the
// hook once, with the trailing pause, and the stream's log lines appear in order.
TEST_F(AudioChannelTest, CapturesSpeechFromTheVirtualCable) {
    ASSERT_FALSE(speech_->empty()) << "espeak-ng/sox missing";
    std::vector<float> input(kRate / 2, 0.0f);  // 0.5 s silence first
    input.insert(input.end(), speech_->begin(), speech_->end());
    devices_->write_input(test::kCableOutputName, input);
    const int cable = device_index(test::kCableOutputName);

    log::LineRecorder log;
    auto ch = real_channel("caller", cable);
    Handed handed;
    ch->transcription_hook = handed.hook();
    ch->start();
    ASSERT_TRUE(eventually([&] { return handed.count() >= 1; }));
    ch->stop();
    ASSERT_TRUE(eventually([&] { return !ch->capture_thread_running(); }));
    ch->wait_for_workers();

    const double speech_seconds = static_cast<double>(speech_->size()) / kRate;
    EXPECT_GT(handed.calls[0].second, speech_seconds * 0.6 + 1.9);
    EXPECT_LT(handed.calls[0].second, speech_seconds + 2.2);
    EXPECT_FALSE(temp_folder_has_wav());
    const std::string dev = std::to_string(cable);
    // Blocks flow as soon as the stream starts, so the "opened" line may follow the first of them.
    EXPECT_TRUE(log.has(Level::info, "caller: Audio stream successfully opened"));
    std::vector<std::string> order = {
        "caller: VAD loop started",        "caller: Starting audio stream on device " + dev,
        "caller: 🎙️ Speech detected", "caller: ⏸️ Pause timeout",
        "caller: VAD loop stopped",        "caller: Audio stream closed"};
    std::size_t at = 0;
    for (const auto& l : log.lines())
        if (at < order.size() && l.message.find(order[at]) != std::string::npos) ++at;
    std::string all;
    for (const auto& l : log.lines()) all += "\n  " + l.message;
    EXPECT_EQ(at, order.size()) << "missing or out of order: " << (at < order.size() ? order[at] : "") << all;
}

// Pass-through: the speaker gets the captured audio times the volume, read for every block.
TEST_F(AudioChannelTest, PassThroughPlaysTheBlocksAtTheLiveVolume) {
    const int speaker = device_index(test::kSpeakerName);
    auto ch = real_channel("caller", std::nullopt);
    auto out = audio::OutputStream::open(speaker, kRate, kBlock);
    out->start();
    ch->set_output_stream(std::move(out));
    ch->enable_output = true;
    ch->is_listening = true;
    config_->audio.speaker_volume = 0.5;
    AudioChannelTestAccess(*ch).block(constant(kBlock, 0.4f));
    config_->audio.speaker_volume = 0.25;
    AudioChannelTestAccess(*ch).block(constant(kBlock, 0.4f));
    ch->enable_output = false;
    AudioChannelTestAccess(*ch).block(constant(kBlock, 0.4f));
    EXPECT_TRUE(ch->close_output_stream());
    EXPECT_FALSE(ch->has_output_stream());

    const auto played = devices_->read_output(test::kSpeakerName);
    ASSERT_GE(played.size(), 2u * kBlock);
    const float tol = 2.0f / 32768;
    EXPECT_NEAR(played[0], 0.2f, tol);
    EXPECT_NEAR(played[kBlock - 1], 0.2f, tol);
    EXPECT_NEAR(played[kBlock], 0.1f, tol);
    EXPECT_NEAR(played[2 * kBlock - 1], 0.1f, tol);
    // The third block (pass-through off) was not played; what follows is the stream's own drain.
    for (std::size_t i = 2 * kBlock; i < played.size(); ++i) ASSERT_NE(played[i], 0.4f);
}

// Opening the pass-through from the capture thread: the device's stream is opened, started and
// announced; an absent output device opens nothing and logs no error; a device that cannot play
// costs only the pass-through.
TEST_F(AudioChannelTest, CaptureThreadOpensThePassThroughWhenWanted) {
    devices_->write_input(test::kCableOutputName, {}, 5.0);
    const int cable = device_index(test::kCableOutputName);
    config_->audio.speaker_volume = 0.8;
    struct Case {
        const char* label;
        bool enable;
        std::optional<int> out_device;
        const char* info;
        const char* error;
    } cases[] = {
        {"speaker", true, device_index(test::kSpeakerName),
         "caller: 🔊 Audio-Passthrough aktiviert (Lautstärke: 80%)", nullptr},
        {"no device", true, std::nullopt, nullptr, nullptr},
        {"input-only device", true, device_index(test::kMicrophoneName), nullptr,
         "caller: Could not open output stream: "},
        {"switched off", false, device_index(test::kSpeakerName), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log::LineRecorder log;
        auto ch = real_channel("caller", cable, c.enable, c.out_device);
        ch->start();
        ASSERT_TRUE(eventually([&] { return log.count("caller: Audio stream successfully opened") == 1; }));
        EXPECT_EQ(ch->has_output_stream(), c.info != nullptr);
        if (c.info) {
            EXPECT_TRUE(log.has(Level::info, c.info));
        }
        if (c.error) {
            EXPECT_TRUE(log.has(Level::error, c.error));
        } else {
            EXPECT_EQ(log.count("rror"), 0);
        }
        EXPECT_TRUE(ch->is_listening);
        ch->stop();
        EXPECT_FALSE(ch->has_output_stream());
        EXPECT_EQ(log.has(Level::info, "caller: 🔇 Audio-Passthrough deaktiviert"), c.info != nullptr);
    }
}

// The pass-through switch closes and reopens the stream on another thread while the callback keeps
// writing to it: no write may meet a closed stream.
TEST_F(AudioChannelTest, PassThroughSwitchRacesTheCallbackSafely) {
    std::vector<float> tone(kRate * 2);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    devices_->write_input(test::kCableOutputName, tone, 600.0);
    const int speaker = device_index(test::kSpeakerName);
    log::LineRecorder log;
    auto ch = real_channel("caller", device_index(test::kCableOutputName), true, speaker);
    ch->start();
    ASSERT_TRUE(eventually([&] { return log.count("caller: Audio stream successfully opened") == 1; }));
    for (int i = 0; i < 30; ++i) {
        ch->enable_output = i % 3 != 0;
        if (i % 2 == 0) {
            ch->close_output_stream();
        } else {
            auto out = audio::OutputStream::open(speaker, kRate, kBlock);
            out->start();
            ch->set_output_stream(std::move(out));
        }
    }
    ch->stop();
    EXPECT_FALSE(ch->has_output_stream());
    EXPECT_EQ(log.count("Output stream error"), 0);
    EXPECT_EQ(log.count("rror"), 0);
}

TEST_F(AudioChannelTest, StartTwiceWarnsAndRestartWorks) {
    devices_->write_input(test::kMicrophoneName, {}, 5.0);
    auto ch = real_channel("user", device_index(test::kMicrophoneName));
    log::LineRecorder log;
    ch->start();
    ch->start();
    EXPECT_TRUE(log.has(Level::warning, "user: Already listening"));
    EXPECT_EQ(log.count("user: VAD loop started"), 1);
    ASSERT_TRUE(eventually([&] { return log.count("user: Audio stream successfully opened") == 1; }));
    ch->stop();
    ch->start();  // right after stop: the old capture thread ends first
    ASSERT_TRUE(eventually([&] { return log.count("user: Audio stream successfully opened") == 2; }));
    EXPECT_EQ(log.count("user: Audio stream closed"), 1);
    ch->stop();
}

// A device index that does not exist is a configuration error; a device that fails to open is a
// loop error with its trace. Either way only this channel stops listening.
TEST_F(AudioChannelTest, BadInputDevicesStopOnlyThatChannel) {
    // The other channel starts after the failed opens: PortAudio 19.6's ALSA host keeps its error code in a
    // global that a running stream's thread overwrites, so a failing open next to a running stream can end
    // in an assertion inside the library (a Linux-only fault of that host; the test devices are ALSA ones).
    devices_->write_input(test::kCableOutputName, {}, 5.0);
    auto other = real_channel("user", device_index(test::kCableOutputName));

    struct Case {
        const char* label;
        std::optional<int> device;
        const char* error;
        int error_lines;
    } cases[] = {
        {"index gone", 999, "caller: Configuration error: ", 1},
        {"fails to open", device_index(test::kMicrophoneName), "caller: VAD loop error: ", 2},
    };
    fs::remove(devices_->raw_file(test::kMicrophoneName));  // its capture file is gone: opening fails
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log::LineRecorder log;
        auto ch = real_channel("caller", c.device);
        ch->start();
        ASSERT_TRUE(eventually([&] { return !ch->capture_thread_running(); }));
        EXPECT_FALSE(ch->is_listening);
        EXPECT_TRUE(log.has(Level::error, c.error));
        int errors = 0;
        for (const auto& l : log.lines())
            errors += l.level == Level::error && l.message.find("user:") == std::string::npos;
        EXPECT_EQ(errors, c.error_lines);
    }
    devices_->write_input(test::kMicrophoneName, {}, 0.0);
    other->start();
    ASSERT_TRUE(eventually([&] { return other->is_listening.load(); }));
    EXPECT_TRUE(other->capture_thread_running());
    other->stop();
}

TEST_F(AudioChannelTest, ChannelWithoutUsableModelCannotBeBuilt) {
    config_->audio.temp_dir = tmp_->path() / "empty_temp";
    ChannelParts parts;
    parts.vad_model_url = "http://127.0.0.1:9/silero_vad.jit";
    EXPECT_THROW(AudioChannel(*config_, "caller", std::nullopt, false, std::nullopt, std::move(parts)),
                 VadInitError);
    EXPECT_FALSE(fs::exists(SileroVAD::model_path(tmp_->path() / "empty_temp" / "torch_hub")));
}

TEST_F(AudioChannelTest, StartingValuesComeFromTheConfiguration) {
    config_->audio.pause_timeout = 1.5;
    config_->audio.user_beam_size = 3;
    config_->audio.beam_size_initial = 4;
    config_->audio.vad_aggressiveness = 3;
    log::LineRecorder log;
    auto user = real_channel("user", std::nullopt);
    auto caller = real_channel("caller", std::nullopt);
    EXPECT_EQ(user->current_beam_size, 3);
    EXPECT_EQ(caller->current_beam_size, 4);
    EXPECT_DOUBLE_EQ(caller->pause_timeout, 1.5);
    EXPECT_EQ(caller->sample_rate, 16000);
    EXPECT_DOUBLE_EQ(caller->vad->get_threshold(), 0.575);
    EXPECT_TRUE(log.has(Level::info, "caller: VAD threshold = 0.57"));  // 0.575 to two decimals
    config_->audio.pause_timeout = 3.0;  // a later change does not reach the channel
    EXPECT_DOUBLE_EQ(caller->pause_timeout, 1.5);
}

}  // namespace
}  // namespace talmirone
