// The window's call lifecycle and model handling without a window: what a call start reports when
// the service cannot be built, a call that ends while its service is still being built, reports of
// builds that outlive their lifecycle, and the model's presence check with its start-up load.
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/call/call_lifecycle.h"
#include "app/call/model_handling.h"
#include "engine/errors.h"
#include "vad/silero_vad.h"
#include "app/window/window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;

namespace {
// A model loader that waits until released, then loads the real model or throws.
struct HeldLoader {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool fail = false;
    std::atomic<int> calls{0};

    WhisperModelLoader loader() {
        return [this](const std::string& name) {
            ++calls;
            std::unique_lock lock(mutex);
            cv.wait(lock, [this] { return released; });
            if (fail) throw ServiceError("Modell kaputt");
            return load_whisper_model_by_name(name);
        };
    }
    void release(bool with_failure) {
        {
            std::lock_guard lock(mutex);
            released = true;
            fail = with_failure;
        }
        cv.notify_all();
    }
};

struct Reports {
    std::vector<CallFailure> failures;
    std::vector<BuildStep> steps;
    CallEvents events() {
        CallEvents e;
        e.failed = [this](const CallFailure& f) { failures.push_back(f); };
        e.build_step = [this](BuildStep s) { steps.push_back(s); };
        return e;
    }
};
}  // namespace

class CallPartsTest : public QObject {
    Q_OBJECT

private slots:
    void failed_builds_are_reported_by_kind_and_the_next_start_builds_again() {
        WindowEnv env("call_parts_failures");
        Reports reports;
        HeldLoader held;
        held.release(true);
        CallLifecycle calls(*env.config, reports.events(), [&] {
            ServiceParts parts;
            parts.load_model = held.loader();
            return parts;
        });
        calls.start();
        QVERIFY(calls.active());
        QVERIFY(wait_until([&] { return !reports.failures.empty(); }, 30s));
        QCOMPARE(reports.failures[0].kind, CallFailure::Kind::model);
        QCOMPARE(reports.failures[0].message, std::string("Modell kaputt"));
        QVERIFY(!calls.service() && !calls.state()->is_listening);
        QVERIFY(calls.active());  // the call as the user sees it goes on until it ends
        calls.end();
        QVERIFY(!calls.active());

        // A value the service refuses: a configuration failure, the loader is never asked.
        env.config->audio.pause_timeout = 0.0;
        calls.start();
        QVERIFY(wait_until([&] { return reports.failures.size() == 2; }, 30s));
        QCOMPARE(reports.failures[1].kind, CallFailure::Kind::configuration);
        QVERIFY(reports.failures[1].message.rfind("Ungültige Pausenlänge", 0) == 0);
        QCOMPARE(held.calls.load(), 1);
        QCOMPARE(env.log_count("Konfigurations-Fehler: Ungültige Pausenlänge"), std::size_t(1));
        calls.end();
    }

    void a_missing_voice_activity_model_is_reported_as_such() {
        WindowEnv env("call_parts_no_vad");
        std::filesystem::remove(SileroVAD::model_path(env.config->audio.temp_dir.get() / "torch_hub"));
        Reports reports;
        CallLifecycle calls(*env.config, reports.events(), [] {
            ServiceParts parts;
            parts.caller.vad_model_url = parts.user.vad_model_url = "http://127.0.0.1:9/silero_vad.jit";
            return parts;
        });
        calls.start();
        QVERIFY(wait_until([&] { return !reports.failures.empty(); }, 120s));
        QCOMPARE(reports.failures[0].kind, CallFailure::Kind::voice_activity);
        QVERIFY2(reports.failures[0].message.find("'silero_vad.jit' fehlt im Ordner ") != std::string::npos,
                 reports.failures[0].message.c_str());
        calls.end();
    }

    void a_call_ended_during_the_build_never_starts_capture() {
        WindowEnv env("call_parts_ended");
        Reports reports;
        HeldLoader held;
        CallLifecycle calls(*env.config, reports.events(), [&] {
            ServiceParts parts;
            parts.load_model = held.loader();
            return parts;
        });
        calls.start();
        QVERIFY(wait_until([&] { return held.calls.load() == 1; }, 30s));
        calls.end();
        held.release(false);
        QVERIFY(wait_until([&] { return env.log_count("Gespräch wurde inzwischen beendet") == 1; }, 120s));
        QVERIFY(calls.service());
        QVERIFY(!calls.state()->is_listening);
        QVERIFY(!calls.service()->caller_channel->is_listening &&
                !calls.service()->user_channel->is_listening);
        QVERIFY(reports.failures.empty());
        QVERIFY(wait_until([&] { return !reports.steps.empty() && reports.steps.back() == BuildStep::done; },
                           5s));
        QCOMPARE(reports.steps, (std::vector<BuildStep>{BuildStep::loading_model, BuildStep::starting_capture,
                                                        BuildStep::done}));
    }

    void reports_of_a_build_that_outlives_its_lifecycle_are_dropped() {
        WindowEnv env("call_parts_outlived");
        auto failures = std::make_shared<int>(0);
        HeldLoader held;
        {
            CallEvents events;
            events.failed = [failures](const CallFailure&) { ++*failures; };
            CallLifecycle calls(*env.config, std::move(events), [&] {
                ServiceParts parts;
                parts.load_model = held.loader();
                return parts;
            });
            calls.start();
            QVERIFY(wait_until([&] { return held.calls.load() == 1; }, 30s));
        }
        held.release(true);
        QVERIFY(
            wait_until([&] { return env.log_count("Fehler beim Initialisieren: Modell kaputt") == 1; }, 30s));
        env.skip(100ms);
        QCOMPARE(*failures, 0);
    }

    void model_presence_and_a_failed_start_up_load() {
        // Present (an entry counts, its content is not looked at): preloaded at once, no load.
        {
            WindowEnv env("call_parts_present", WindowEnv::Model::empty_entry);
            CallLifecycle calls(*env.config, {});
            int finished = 0;
            ModelHandling models(*env.config, calls,
                                 ModelEvents{{}, [&](const ModelLoadOutcome&) { ++finished; }, {}});
            QVERIFY(models.check_and_preload());
            QVERIFY(calls.state()->model_preloaded);
            QVERIFY(!calls.state()->holder.startup_load_running());
            env.skip(100ms);
            QCOMPARE(finished, 0);
        }
        // Absent and no hub: the load runs (a call start would wait for it), then reports failure
        // with the kind of the fetch's failure.
        WindowEnv env("call_parts_absent", WindowEnv::Model::absent);
        CallLifecycle calls(*env.config, {});
        std::vector<ModelLoadOutcome> finished;
        ModelHandling models(
            *env.config, calls,
            ModelEvents{{}, [&](const ModelLoadOutcome& outcome) { finished.push_back(outcome); }, {}});
        QVERIFY(!models.check_and_preload());
        QVERIFY(wait_until([&] { return !finished.empty(); }, 30s));
        QCOMPARE(finished.size(), std::size_t(1));
        QVERIFY(!finished[0].ok);
        QVERIFY(finished[0].fetch_failure == hub::FailureKind::unreachable);
        QVERIFY(!calls.state()->model_preloaded);
        QVERIFY(!calls.state()->holder.startup_load_running());
        QCOMPARE(env.log_count("⚠ Modell-Vorladung fehlgeschlagen - wird beim ersten Anruf geladen"),
                 std::size_t(1));
    }
};

QTEST_MAIN(CallPartsTest)
#include "call_parts_test.moc"
