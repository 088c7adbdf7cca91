// Transcription with the real base model on synthetic speech: the words come out, the language is
// detected, silence and noise give no text, concurrent transcriptions on one model agree with
// sequential ones, short windows keep the words, and the developer tool prints its JSON lines.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "speech_fixtures.h"
#include "support/scratch_dir.h"
#include "whisper/model.h"
#include "whisper/tokenizer.h"
#include "whisper/transcribe.h"

namespace talmirone::whisper {
namespace {

using namespace fixtures;

struct Sentence {
    const char* voice;
    const char* text;  // what is spoken, and the reference for the word error rate
};

// Sentences the reference recogniser gets (nearly) right from espeak-ng on the base model.
const Sentence kGerman[] = {
    {"de", "Guten Tag, hier spricht die Praxis von Doktor Müller."},
    {"de", "Meine Frau und ich wohnen seit zehn Jahren in München."},
    {"de", "Die Heizung in unserer Wohnung funktioniert nicht mehr."},
    {"de", "Ich rufe wegen meiner Bestellung an."},
    {"de", "Können Sie mich bitte morgen früh zurückrufen?"},
    {"de", "Wann kommt der Techniker zu uns nach Hause?"},
};
const Sentence kEnglish[] = {
    {"en", "Hello, this is the doctor's office calling about your appointment."},
    {"en", "Please call me back tomorrow morning."},
    {"en", "The weather is nice today and we are going for a walk in the park."},
};

std::string joined_text(const TranscriptionResult& r) {
    std::string t;
    for (const auto& s : r.segments) t += strip_whitespace(s.text) + " ";
    return strip_whitespace(t);
}

// "Dr." is how the recogniser writes "Doktor".
std::string expand_abbreviations(std::string s) {
    for (size_t p; (p = s.find("Dr.")) != std::string::npos;) s.replace(p, 3, "Doktor");
    return s;
}

class RealModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The hub's original checkpoint, as users get it (it loads to the same weights as the
        // CTranslate2 conversion; test_checkpoint_model holds the two to each other).
        const auto folder = test_checkpoint_folder("base");
        ASSERT_FALSE(folder.empty()) << "openai/whisper-base missing under " << test_hub_root()
                                     << " (run scripts/bootstrap, which runs scripts/assets/hub_models.sh)";
        model_ = WhisperModel::load(folder);
        dir_ = std::make_unique<talmirone::test::ScratchDir>("speech");
    }
    static void TearDownTestSuite() {
        model_.reset();
        dir_.reset();
    }

    static std::filesystem::path speech(const Sentence& s) {
        const auto file =
            dir_->path() / (std::string(s.voice) + std::to_string(std::hash<std::string>{}(s.text)) + ".wav");
        if (!std::filesystem::exists(file)) make_speech(s.voice, s.text, file);
        return file;
    }

    // Word error rate over a set of sentences (edits over all reference words).
    static double set_error_rate(const std::vector<std::pair<std::string, std::string>>& ref_hyp) {
        double edits = 0, words = 0;
        for (const auto& [ref, hyp] : ref_hyp) {
            const double n = static_cast<double>(normalized_words(ref).size());
            edits += word_error_rate(ref, expand_abbreviations(hyp)) * n;
            words += n;
        }
        return edits / words;
    }

    static TranscribeOptions options(std::optional<std::string> language, int threads = 2) {
        TranscribeOptions o;
        o.language = std::move(language);
        o.threads = threads;
        return o;
    }

    static inline std::shared_ptr<const WhisperModel> model_;
    static inline std::unique_ptr<talmirone::test::ScratchDir> dir_;
};

TEST_F(RealModel, SentencesGiveTheirWordsAndLanguage) {
    // The reference recogniser reaches a word error rate of about 0.09 (German) and 0.05 (English)
    // on these sentences; the bound leaves room for int8 rounding differences, not for faults.
    constexpr double kBound = 0.3;
    struct Set {
        const char* language;
        std::vector<Sentence> sentences;
    };
    const Set sets[] = {{"de", {std::begin(kGerman), std::end(kGerman)}},
                        {"en", {std::begin(kEnglish), std::end(kEnglish)}}};
    for (const auto& set : sets) {
        std::vector<std::pair<std::string, std::string>> given, detected;
        for (const auto& s : set.sentences) {
            const auto file = speech(s);
            const auto r = transcribe_file(model_, file, options(set.language));
            EXPECT_EQ(r.language, set.language);
            given.emplace_back(s.text, joined_text(r));
            const auto d = transcribe_file(model_, file, options(std::nullopt));
            EXPECT_EQ(d.language, set.language) << s.text << " -> " << joined_text(d);
            EXPECT_GT(d.language_probability, 0.5) << s.text;
            detected.emplace_back(s.text, joined_text(d));
            for (const auto& seg : r.segments) {
                EXPECT_LT(seg.avg_logprob, 0.0);
                EXPECT_GE(seg.no_speech_prob, 0.0);
                EXPECT_LE(seg.no_speech_prob, 1.0);
                EXPECT_LT(seg.start, seg.end);
                EXPECT_LE(seg.end, r.duration + 0.5);
            }
        }
        std::string shown;
        for (const auto& [ref, hyp] : given) shown += "\n  " + ref + " -> " + hyp;
        EXPECT_LT(set_error_rate(given), kBound) << set.language << shown;
        EXPECT_LT(set_error_rate(detected), kBound) << set.language << " (detected)";
    }
}

TEST_F(RealModel, LongAudioRunsThroughSeveralWindows) {
    // About 45 s: the German sentences twice, each followed by 1.5 s of silence.
    std::string list, reference;
    for (int round = 0; round < 2; ++round) {
        for (const auto& s : kGerman) {
            list += " '" + speech(s).string() + "' '" + (dir_->path() / "pause.wav").string() + "'";
            reference += std::string(s.text) + " ";
        }
    }
    make_sound("silence", 0, 1.5, dir_->path() / "pause.wav");
    const auto file = dir_->path() / "long.wav";
    ASSERT_EQ(std::system(("sox -q" + list + " '" + file.string() + "'").c_str()), 0);
    const auto r = transcribe_file(model_, file, options("de", 4));
    ASSERT_GT(r.duration, 35.0);
    ASSERT_FALSE(r.segments.empty());
    for (size_t i = 1; i < r.segments.size(); ++i) EXPECT_GE(r.segments[i].start, r.segments[i - 1].start);
    EXPECT_GT(r.segments.back().end, 30.0);  // the second window was decoded
    EXPECT_LE(r.segments.back().end, r.duration + 1.0);
    EXPECT_LT(set_error_rate({{reference, joined_text(r)}}), 0.3) << joined_text(r);
}

TEST_F(RealModel, SilenceAndNoiseGiveNoText) {
    struct Sound {
        const char* kind;
        double volume;
    };
    const Sound sounds[] = {{"silence", 0},
                            {"whitenoise", 0.001},
                            {"whitenoise", 0.02},
                            {"pinknoise", 0.05},
                            {"brownnoise", 0.1}};
    for (const auto& s : sounds) {
        const auto file = dir_->path() / (std::string(s.kind) + std::to_string(s.volume) + ".wav");
        make_sound(s.kind, s.volume, 3.0, file);
        const auto r = transcribe_file(model_, file, options("de"));
        EXPECT_EQ(joined_text(r), "") << s.kind << " " << s.volume;
    }
}

TEST_F(RealModel, ConcurrentTranscriptionsMatchSequentialOnes) {
    // A model of its own, whose only other holder lets go while the transcriptions run.
    auto model = WhisperModel::load(model_->folder());
    std::weak_ptr<const WhisperModel> watch = model;
    const std::vector<std::filesystem::path> files{speech(kGerman[0]), speech(kGerman[2]),
                                                   speech(kEnglish[0]), speech(kEnglish[1])};
    std::vector<std::string> sequential;
    for (const auto& f : files)
        sequential.push_back(joined_text(transcribe_file(model, f, options("de", 1))));

    std::vector<std::string> concurrent(files.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < files.size(); ++i) {
        workers.emplace_back([&, i, m = model] {
            concurrent[i] = joined_text(transcribe_file(m, files[i], options("de", 1)));
        });
    }
    model.reset();
    for (auto& w : workers) w.join();
    EXPECT_EQ(concurrent, sequential);
    EXPECT_TRUE(watch.expired());  // the last transcription released the weights
}

// Every number of a transcription, not only its words: the kernels' work is cut into tiles that do
// not depend on the thread count, and a core shared with another busy thread only changes who computes
// which tile.
TEST_F(RealModel, ResultsDoNotDependOnThreadCountOrLoad) {
    const std::vector<std::filesystem::path> files{speech(kGerman[1]), speech(kGerman[3]), speech(kGerman[5]),
                                                   speech(kEnglish[2])};
    const auto numbers = [](const TranscriptionResult& r) {
        std::vector<std::pair<std::vector<int>, double>> out;
        for (const auto& seg : r.segments) out.emplace_back(seg.tokens, seg.avg_logprob);
        return out;
    };
    std::vector<TranscriptionResult> one;
    for (const auto& f : files) one.push_back(transcribe_file(model_, f, options(std::nullopt, 1)));
    const auto same_as_one = [&](int threads, const char* what) {
        for (size_t i = 0; i < files.size(); ++i) {
            const auto r = transcribe_file(model_, files[i], options(std::nullopt, threads));
            EXPECT_EQ(numbers(r), numbers(one[i])) << what << ", " << files[i] << ": " << joined_text(r)
                                                   << " | at 1 thread: " << joined_text(one[i]);
            EXPECT_EQ(r.language_probability, one[i].language_probability) << what << ", " << files[i];
        }
    };
    same_as_one(2, "2 threads");
    same_as_one(4, "4 threads");
    // A competitor that never sleeps, as another program on one of the cores.
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        volatile unsigned long n = 0;
        while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
    same_as_one(4, "4 threads beside a spinning thread");
    stop = true;
    spinner.join();
}

TEST_F(RealModel, ShortWindowsKeepTheWords) {
    // Each sentence in a 15-s window instead of a padded 30-s one: the same language is found, the
    // words stay within the full window's bound, and no window repeats itself into a loop. A minimum
    // of 30 s is the full window, token for token.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& s : {kGerman[0], kGerman[3], kGerman[4], kEnglish[1]}) {
        const auto file = speech(s);
        auto o = options(std::nullopt);
        o.short_window_seconds = 15.0;
        const auto r = transcribe_file(model_, file, o);
        EXPECT_EQ(r.language, s.voice) << s.text;
        ASSERT_FALSE(r.segments.empty()) << s.text;
        for (const auto& seg : r.segments) EXPECT_LE(seg.end, r.duration + 0.5) << s.text;
        const auto words = normalized_words(joined_text(r));
        for (size_t i = 1; i < words.size(); ++i) EXPECT_NE(words[i], words[i - 1]) << joined_text(r);
        texts.emplace_back(s.text, joined_text(r));

        o.short_window_seconds = 30.0;
        const auto padded = transcribe_file(model_, file, o);
        const auto full = transcribe_file(model_, file, options(std::nullopt));
        ASSERT_EQ(padded.segments.size(), full.segments.size()) << s.text;
        for (size_t i = 0; i < full.segments.size(); ++i)
            EXPECT_EQ(padded.segments[i].tokens, full.segments[i].tokens);
        EXPECT_EQ(padded.language_probability, full.language_probability);
    }
    std::string shown;
    for (const auto& [ref, hyp] : texts) shown += "\n  " + ref + " -> " + hyp;
    EXPECT_LT(set_error_rate(texts), 0.3) << shown;
}

TEST_F(RealModel, BadInputIsAnError) {
    EXPECT_THROW(transcribe(model_, std::vector<float>(16000), options("xx")), std::invalid_argument);
    EXPECT_THROW(transcribe(nullptr, std::vector<float>(16000), options("de")), std::runtime_error);
    EXPECT_THROW(transcribe_file(model_, dir_->path() / "missing.wav", options("de")), std::runtime_error);
    for (double bad : {0.0, -5.0, std::nan("")}) {
        auto o = options("de");
        o.short_window_seconds = bad;
        EXPECT_THROW(transcribe(model_, std::vector<float>(16000), o), std::invalid_argument) << bad;
    }
    // No samples at all: nothing to transcribe, no error.
    EXPECT_TRUE(transcribe(model_, {}, options("de")).segments.empty());
}

struct ToolRun {
    int exit_code;
    std::string out;
};

ToolRun run_tool(const std::string& args) {
    const char* bin = std::getenv("TALMIRONE_BIN_DIR");
    const std::string cmd = std::string("HF_HUB_CACHE='") + test_hub_root().string() + "' '" +
                            (bin ? bin : ".") + "/talmirone-transcribe' " + args + " 2>/dev/null";
    ToolRun r{0, ""};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.exit_code = WEXITSTATUS(pclose(p));
    return r;
}

TEST_F(RealModel, ToolPrintsOneJsonLinePerFile) {
    const auto a = speech(kGerman[3]);
    const auto b = speech(kGerman[2]);
    const auto r = run_tool("--model base --language de --beam 5 --threads 2 --json '" + a.string() + "' '" +
                            b.string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(nlohmann::json::parse(r.out.substr(start, nl - start)));
    }
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["file"], a.string());
    EXPECT_EQ(lines[1]["file"], b.string());
    for (const auto& j : lines) {
        EXPECT_EQ(j["language"], "de");
        EXPECT_GT(j["seconds"].get<double>(), 0.0);
        ASSERT_FALSE(j["segments"].empty());
        for (const auto& s : j["segments"]) {
            for (const char* key : {"text", "avg_logprob", "no_speech_prob", "start", "end"}) {
                EXPECT_TRUE(s.contains(key)) << key;
            }
        }
    }
    EXPECT_LT(word_error_rate(kGerman[3].text, lines[0]["segments"][0]["text"].get<std::string>()), 0.3);

    // With short windows the tool gives the same words.
    const auto short_run =
        run_tool("--model base --language de --short-window 10 --json '" + a.string() + "'");
    ASSERT_EQ(short_run.exit_code, 0) << short_run.out;
    const auto short_json = nlohmann::json::parse(short_run.out);
    ASSERT_FALSE(short_json["segments"].empty()) << short_run.out;
    EXPECT_LT(word_error_rate(kGerman[3].text, short_json["segments"][0]["text"].get<std::string>()), 0.3);

    EXPECT_EQ(run_tool("--model base --beam 0 x.wav").exit_code, 2);
    for (const char* bad : {"0", "-3", "ten", "nan"})
        EXPECT_EQ(run_tool(std::string("--model base --short-window ") + bad + " x.wav").exit_code, 2) << bad;
    EXPECT_EQ(run_tool("--model base x.wav --short-window").exit_code, 2);
    EXPECT_EQ(run_tool("--model no-such-size x.wav").exit_code, 1);
    EXPECT_EQ(run_tool("--model base --json '" + (dir_->path() / "missing.wav").string() + "'").exit_code, 1);

    // A minute of audio at 1 Hz (a plain 16-bit WAV header and 60 samples) is refused at once with a
    // clear error instead of growing into 960,000 samples per input sample.
    const auto one_hz = dir_->path() / "one_hz.wav";
    {
        std::ofstream f(one_hz, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f << "RIFF";
        u32(36 + 120);
        f << "WAVEfmt ";
        u32(16), u16(1), u16(1), u32(1), u32(2), u16(2), u16(16);
        f << "data";
        u32(120);
        for (int i = 0; i < 60; ++i) u16(static_cast<std::uint16_t>(i * 500));
    }
    const auto refused = run_tool("--model base --json '" + one_hz.string() + "'");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("has a sample rate of 1 Hz; only 1000 to 384000 Hz can be read"),
              std::string::npos)
        << refused.out;
}

}  // namespace
}  // namespace talmirone::whisper
