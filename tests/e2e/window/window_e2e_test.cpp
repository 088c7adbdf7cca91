// Talmirone as the user meets it: a real X server (Xvfb) with a tray host (trayer), PulseAudio
// devices named like the real ones, the base model in the hub cache. Talmirone_Command starts and
// ends the call, synthetic German speech on the cable and on the microphone must come out as a
// caller bubble on the left and a user bubble on the right, and "Beenden" from the tray menu ends
// the program. A screenshot of the window during the call is kept in the test's scratch folder
// (and copied to $TALMIRONE_SCREENSHOT when set).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "audio/devices/portaudio_streams.h"
#include "core/config.h"
#include "hub/download/downloader.h"
#include "hub/download/hub_client.h"
#include "support/child_process.h"
#include "support/fake_hub_server.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* kTitle = "Talmirone - Live Call Transcription";

// Output of a shell command (stdout), or empty.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A display is taken while its lock file names a live process. A server that was killed leaves its
// lock and socket behind; Xvfb itself replaces such a stale lock, so those numbers count as free.
bool display_taken(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    if (lock >> pid) return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    return fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
}

// Our server holds `display_number` once the lock file names its pid and its socket exists.
bool lock_names(int n, int pid) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long owner = 0;
    return lock >> owner && owner == pid && fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
}

int free_display() {
    for (int n = 91; n < 140; ++n)
        if (!display_taken(n)) {
            std::error_code ignored;
            fs::remove("/tmp/.X11-unix/X" + std::to_string(n), ignored);  // a dead server's socket
            return n;
        }
    return -1;
}

std::optional<int> device_index(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    return std::nullopt;
}

// How many pixels of `image` in `area` are within a small distance of `colour`.
int pixels_near(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                24)
                ++n;
        }
    return n;
}

// The settings a test starts the program with: the model named; for a call also the two inputs (no
// speaker) and the voice-activity model already in its cache, so that nothing is fetched for it.
struct CallDevices {
    std::optional<int> caller, user;
};

void write_user_settings(const fs::path& user_data, const std::string& model,
                         const CallDevices* call = nullptr) {
    Config cfg(user_data, DeviceDiscovery{});
    cfg.audio.whisper_model = model;
    if (call) {
        cfg.audio.caller_device = call->caller;
        cfg.audio.user_device = call->user;
        cfg.audio.output_device = std::nullopt;
        cfg.audio.enable_speaker_output = false;
    }
    cfg.save();
    if (!call) return;
    const fs::path vad = SileroVAD::model_path(cfg.audio.temp_dir.get() / "torch_hub");
    fs::create_directories(vad.parent_path());
    fs::copy_file(
        fs::path(test::env_or("TALMIRONE_SHARED_DIR", "/work/shared")) / "models" / "silero_vad.jit", vad);
}

class Desktop {
public:
    explicit Desktop(bool with_tray_host = true) {
        // Two test programs started in the same moment may pick the same free number; only one Xvfb gets
        // it. The display is ours once its lock file names our server; a server that exits lost the race
        // and the next free number is tried.
        for (int attempt = 0; attempt < 20 && !xvfb; ++attempt) {
            display_number = free_display();
            if (display_number < 0) throw std::runtime_error("no free X display");
            display = ":" + std::to_string(display_number);
            auto server = std::make_unique<ChildProcess>(
                "/usr/bin/Xvfb",
                std::vector<std::string>{display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (server->running() && !lock_names(display_number, server->pid())) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("Xvfb did not start");
                std::this_thread::sleep_for(50ms);
            }
            if (server->running()) xvfb = std::move(server);
        }
        if (!xvfb) throw std::runtime_error("Xvfb found no free display");
        ::setenv("DISPLAY", display.c_str(), 1);
        if (!with_tray_host) return;
        tray = std::make_unique<ChildProcess>(
            "/usr/bin/trayer",
            std::vector<std::string>{"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                     "--width", "32", "--heighttype", "pixel", "--height", "32",
                                     "--transparent", "false", "--SetDockType", "true"});
        std::this_thread::sleep_for(500ms);
    }
    ~Desktop() {
        tray.reset();
        // Asked to end, Xvfb removes its lock file and socket; killed, it would leave them behind.
        xvfb->send_signal(SIGTERM);
        if (!xvfb->wait(5s)) xvfb.reset();
    }
    // The X id of the main window, 0 while there is none.
    unsigned long window_id() const {
        const std::string out = run_output(std::string("xwininfo -name '") + kTitle + "' 2>/dev/null");
        std::smatch m;
        if (std::regex_search(out, m, std::regex("Window id: (0x[0-9a-f]+)")))
            return std::stoul(m[1], nullptr, 16);
        return 0;
    }
    bool window_viewable() const {
        return run_output(std::string("xwininfo -name '") + kTitle + "' 2>/dev/null").find("IsViewable") !=
               std::string::npos;
    }
    int display_number = -1;
    std::string display;
    std::unique_ptr<ChildProcess> xvfb, tray;
};

// The program's surroundings in a test's scratch folder: user data under dir/local, temporary files
// under dir/tmp, `home` as the home folder, no hub cache named by the environment; `more` adds to it
// (an empty value removes the variable).
std::map<std::string, std::string> program_env(const fs::path& dir, const fs::path& home,
                                               std::map<std::string, std::string> more) {
    std::map<std::string, std::string> env{
        {"LOCALAPPDATA", (dir / "local").string()},
        {"TMP", (dir / "tmp").string()},
        {"HOME", home.string()},
        {"USERPROFILE", home.string()},
        {"HF_HUB_CACHE", ""},
        {"HF_HOME", ""},
    };
    for (auto& [name, value] : more) env[name] = std::move(value);
    return env;
}

bool wait_log(const fs::path& log, const std::string& part, std::size_t count = 1,
              std::chrono::milliseconds limit = 60s) {
    return test::wait_for_log_line(log, part, count, limit);
}

TEST(WindowE2E, CallWithSpeechOnBothChannelsAndQuitFromTheTray) {
    test::ScratchDir dir("window_e2e");
    const fs::path hub_source = test::test_hub_cache_root();
    ASSERT_TRUE(fs::exists(hub_source / "models--openai--whisper-base" / "refs" / "main"));

    test::VirtualAudio audio(dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    const auto cable = device_index(test::kCableOutputName);
    const auto microphone = device_index(test::kMicrophoneName);
    ASSERT_TRUE(cable && microphone);

    // The installation: user data with a configuration that names the virtual devices, the model in
    // the home's hub cache, the voice-activity model in torch_hub.
    const fs::path home = dir / "home";
    const fs::path hub = home / ".cache" / "huggingface" / "hub";
    fs::create_directories(hub);
    fs::create_directory_symlink(hub_source / "models--openai--whisper-base",
                                 hub / "models--openai--whisper-base");
    fs::create_directories(dir / "tmp");
    const fs::path user_data = dir / "local" / "Talmirone";
    const CallDevices devices{cable, microphone};
    write_user_settings(user_data, "base", &devices);
    const fs::path log = user_data / "temp_audio" / "nadrelo.log";

    Desktop desktop;
    test::ChildOptions options;
    options.env = program_env(
        dir.path(), home,
        {
            {"HF_ENDPOINT", "http://127.0.0.1:9"},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DISPLAY", desktop.display},
            // The diagnostic switch: the log then holds the recognised words, which this test reads.
            {"TALMIRONE_LOG_TRANSCRIPTS", "1"},
        });
    ChildProcess app(test::program_path("Talmirone"), {}, options);
    ASSERT_TRUE(wait_log(log, "Command-Listener gestartet auf Port 47290", 1, 20s))
        << test::read_file_bytes(log);
    ASSERT_TRUE(wait_log(log, "✓ System Tray Icon gestartet"));
    ASSERT_TRUE(wait_log(log, "Whisper-Modell 'base' ist bereits verfügbar", 1, 10s));
    // Started without a command: hidden in the tray; the service is built ahead of the call.
    ASSERT_TRUE(wait_log(log, "✓ Audio-Service bereit (noch nicht gestartet)", 1, 180s))
        << test::read_file_bytes(log);
    EXPECT_FALSE(desktop.window_viewable());

    ChildProcess start(test::program_path("Talmirone_Command"), {"/callstart"}, options);
    ASSERT_TRUE(start.wait(10s));
    ASSERT_TRUE(wait_log(log, "✓ Transkription aktiv", 1, 30s)) << test::read_file_bytes(log);
    ASSERT_TRUE(wait_log(log, "⚡ Audio-Service bereits bereit - starte sofort!"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!desktop.window_viewable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(desktop.window_viewable());
    // Speech played before both input streams are open is never heard.
    ASSERT_TRUE(
        test::wait_for_log_line(log, "Audio stream successfully opened", 2, 20s, "audio_service_dual"))
        << test::read_file_bytes(log);

    // The caller speaks through the cable, then the user into the microphone.
    ASSERT_TRUE(test::synthesize_speech("Guten Tag, ich möchte gerne einen Termin vereinbaren.", "de",
                                        dir / "caller.wav"));
    ASSERT_TRUE(test::synthesize_speech("Ja gerne, am Montag habe ich Zeit.", "de", dir / "user.wav"));
    audio.play_into_cable(dir / "caller.wav");
    ASSERT_TRUE(wait_log(log, "Transkription [caller]: ", 1, 90s)) << test::read_file_bytes(log);
    std::this_thread::sleep_for(1s);
    audio.play_into_microphone(dir / "user.wav");
    ASSERT_TRUE(wait_log(log, "Transkription [user]: ", 1, 90s)) << test::read_file_bytes(log);

    std::string caller_text, user_text;
    for (const auto& l : test::log_messages(log)) {
        if (l.rfind("INFO Transkription [caller]: ", 0) == 0) caller_text += l;
        if (l.rfind("INFO Transkription [user]: ", 0) == 0) user_text += l;
    }
    EXPECT_NE(caller_text.find("Termin"), std::string::npos) << caller_text;
    EXPECT_NE(user_text.find("Montag"), std::string::npos) << user_text;

    // The window as it shows: green dot, a caller bubble on the left, a user bubble on the right.
    std::this_thread::sleep_for(500ms);  // bubble drawn and scrolled
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char arg0[] = "window_e2e_test";
    char* argv[] = {arg0, nullptr};
    QGuiApplication gui(argc, argv);
    auto grab = [&] {
        const unsigned long id = desktop.window_id();
        return id ? gui.primaryScreen()->grabWindow(static_cast<WId>(id)).toImage() : QImage();
    };
    QImage shot = grab();
    ASSERT_FALSE(shot.isNull());
    const fs::path png = dir / "window_during_call.png";
    shot.save(QString::fromStdString(png.string()), "PNG");
    if (const char* target = std::getenv("TALMIRONE_SCREENSHOT")) shot.save(target, "PNG");
    const QRect header(0, 0, shot.width(), 70);
    // Bubbles are at most 500 px of text wide plus padding, so the outer thirds tell the sides apart.
    const int third = shot.width() / 3;
    const QRect left(0, 70, third, shot.height() - 70);
    const QRect right(shot.width() - third, 70, third, shot.height() - 70);
    EXPECT_GT(pixels_near(shot, header, QColor("#00ff00")), 20) << "green activity dot";
    EXPECT_GT(pixels_near(shot, left, QColor("#3b82f6")), 2000) << "caller bubble on the left";
    EXPECT_EQ(pixels_near(shot, right, QColor("#3b82f6")), 0);
    EXPECT_GT(pixels_near(shot, right, QColor("#10b981")), 2000) << "user bubble on the right";
    EXPECT_EQ(pixels_near(shot, left, QColor("#10b981")), 0);

    // Call end: the duration shows and the dot turns gray; the window stays.
    ChildProcess end(test::program_path("Talmirone_Command"), {"/callend"}, options);
    ASSERT_TRUE(end.wait(10s));
    ASSERT_TRUE(wait_log(log, "📞 Gespräch beendet", 1, 10s));
    std::this_thread::sleep_for(500ms);
    shot = grab();
    EXPECT_LT(pixels_near(shot, header, QColor("#00ff00")), 5);
    EXPECT_TRUE(desktop.window_viewable());

    // "Beenden" from the tray menu: right-click the icon in the tray host (bottom right, one 32 px
    // slot, away from the window at the top left), then the last entry.
    run_output("xdotool mousemove 1264 884 click 3");
    std::this_thread::sleep_for(700ms);
    gui.primaryScreen()->grabWindow(0).save(QString::fromStdString((dir / "tray_menu.png").string()), "PNG");
    run_output("xdotool key Up Return");
    // The call just held is in no file: the program asks before it goes; "Verwerfen" (Alt+V).
    const std::string box = run_output("xdotool search --sync --name 'Gespräch speichern' 2>/dev/null");
    ASSERT_FALSE(box.empty()) << "no save question";
    run_output("xdotool windowfocus --sync " + box.substr(0, box.find('\n')) + " key alt+v");
    ASSERT_TRUE(app.wait(20s)) << test::read_file_bytes(log);
    EXPECT_EQ(test::count_log_lines(log, "Ungespeichertes Gespräch verworfen"), 1u);
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(test::count_log_lines(log, "Beende Anwendung..."), 1u);
    EXPECT_EQ(test::count_log_lines(log, "Anwendung beendet"), 1u);
}

TEST(WindowE2E, WithoutATrayHostTheWindowStaysInTheTaskbarAndSaysWhy) {
    test::ScratchDir dir("window_e2e_no_tray");
    const fs::path home = dir / "home";
    const fs::path hub = home / ".cache" / "huggingface" / "hub";
    fs::create_directories(hub);
    fs::create_directory_symlink(test::test_hub_cache_root() / "models--openai--whisper-base",
                                 hub / "models--openai--whisper-base");
    fs::create_directories(dir / "tmp");
    const fs::path user_data = dir / "local" / "Talmirone";
    write_user_settings(user_data, "base");
    const fs::path log = user_data / "temp_audio" / "nadrelo.log";
    Desktop desktop(false);
    test::ChildOptions options;
    options.env = program_env(dir.path(), home,
                              {
                                  {"HF_ENDPOINT", "http://127.0.0.1:9"},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"DISPLAY", desktop.display},
                              });
    ChildProcess app(test::program_path("Talmirone"), {}, options);
    ASSERT_TRUE(wait_log(log, "Kein Infobereich (System-Tray) auf diesem Desktop", 1, 20s))
        << test::read_file_bytes(log);
    // Started without a command, the window is in the taskbar all the same (with a tray host it
    // would be hidden), and it says why.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!desktop.window_viewable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(desktop.window_id() != 0);
    ASSERT_TRUE(wait_log(log, "Whisper-Modell 'base' ist bereits verfügbar", 1, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(desktop.window_viewable()) << "no window manager: a minimised window stays mapped";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char arg0[] = "window_e2e_test";
    char* argv[] = {arg0, nullptr};
    QGuiApplication gui(argc, argv);
    const QImage shot = gui.primaryScreen()->grabWindow(static_cast<WId>(desktop.window_id())).toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(QString::fromStdString((dir / "window_without_tray.png").string()), "PNG");
    EXPECT_GT(pixels_near(shot, shot.rect(), QColor("#fff3cd")), 2000) << "the notice is shown";
    app.send_signal(SIGTERM);
    EXPECT_TRUE(app.wait(10s));
}

TEST(WindowE2E, FirstStartFetchesTheMissingModelAndTheNextStartDoesNot) {
    test::ScratchDir dir("window_e2e_fetch");
    const fs::path home = dir / "home";
    fs::create_directories(home);
    fs::create_directories(dir / "tmp");
    const fs::path user_data = dir / "local" / "Talmirone";
    write_user_settings(user_data, "base");
    const fs::path log = user_data / "temp_audio" / "nadrelo.log";
    // As the mirror this project's machines reach: the conversion refused, the checkpoint served.
    test::FakeHubFaults faults;
    faults.statuses = {"Systran/faster-whisper-base=403"};
    faults.bare = true;
    test::FakeHubServer hub(test::test_hub_cache_root(), dir / "hub_requests.log", faults);
    test::ChildOptions options;
    options.env = program_env(dir.path(), home,
                              {
                                  {"HF_ENDPOINT", hub.endpoint()},
                                  {"QT_QPA_PLATFORM", "offscreen"},
                              });
    {
        ChildProcess app(test::program_path("Talmirone"), {}, options);
        ASSERT_TRUE(wait_log(log, "Whisper-Modell 'base' wird beim ersten Start heruntergeladen", 1, 20s))
            << test::read_file_bytes(log);
        ASSERT_TRUE(wait_log(log, "✓ Modell erfolgreich vorgeladen", 1, 180s)) << test::read_file_bytes(log);
        const fs::path entry = home / ".cache/huggingface/hub/models--openai--whisper-base";
        const std::string commit = test::read_file_bytes(entry / "refs" / "main");
        EXPECT_EQ(commit.size(), 40u);
        EXPECT_TRUE(fs::is_symlink(entry / "snapshots" / commit / "model.safetensors"));
        app.send_signal(SIGTERM);
        ASSERT_TRUE(app.wait(10s));
    }
    ChildProcess again(test::program_path("Talmirone"), {}, options);
    ASSERT_TRUE(wait_log(log, "Whisper-Modell 'base' ist bereits verfügbar", 1, 20s))
        << test::read_file_bytes(log);
    EXPECT_EQ(test::count_log_lines(log, "wird beim ersten Start heruntergeladen"), 1u);
    again.send_signal(SIGTERM);
    EXPECT_TRUE(again.wait(10s));
}

TEST(WindowE2E, AnEmptyCacheGetsTheModelFromTheRealHubAndTheCallIsTranscribed) {
    // As a new user starts: no model anywhere, the default endpoint (or HF_ENDPOINT as this
    // machine sets it), whisper_model "tiny". The program fetches the model through its own client
    // from whichever source the hub gives, then transcribes a call. Only a hub that cannot be
    // reached at all skips this test.
    const std::string endpoint = hub::default_endpoint();
    {
        std::string body;
        const hub::TransferResult probe =
            hub::fetch_text(endpoint + "/api/models/openai/whisper-tiny/revision/main", {}, body);
        if (probe.status == 0)
            GTEST_SKIP() << "the model hub " << endpoint << " cannot be reached (" << probe.error << ")";
    }
    test::ScratchDir dir("window_e2e_real_hub");
    test::VirtualAudio audio(dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    const auto cable = device_index(test::kCableOutputName);
    const auto microphone = device_index(test::kMicrophoneName);
    ASSERT_TRUE(cable && microphone);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    fs::create_directories(dir / "tmp");
    const fs::path user_data = dir / "local" / "Talmirone";
    const CallDevices devices{cable, microphone};
    write_user_settings(user_data, "tiny", &devices);
    const fs::path log = user_data / "temp_audio" / "nadrelo.log";
    test::ChildOptions options;
    // The environment's HF_HUB_* and HF_ENDPOINT stay as they are; only the cache is the new user's.
    options.env =
        program_env(dir.path(), home,
                    {
                        {"HUGGINGFACE_HUB_CACHE", ""},
                        {"XDG_CACHE_HOME", ""},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"TALMIRONE_LOG_TRANSCRIPTS", "1"},  // the words in the log, for the check below
                    });
    ChildProcess app(test::program_path("Talmirone"), {}, options);
    ASSERT_TRUE(wait_log(log, "Whisper-Modell 'tiny' wird beim ersten Start heruntergeladen", 1, 20s))
        << test::read_file_bytes(log);
    ASSERT_TRUE(wait_log(log, "✓ Modell erfolgreich vorgeladen", 1, 300s)) << test::read_file_bytes(log);
    // Whatever source it came from, it lies in the new user's hub cache in the hub's own layout.
    std::optional<fs::path> snapshot;
    const fs::path cache = home / ".cache" / "huggingface" / "hub";
    for (const char* entry : {"models--Systran--faster-whisper-tiny", "models--openai--whisper-tiny"})
        if (fs::exists(cache / entry / "refs" / "main"))
            snapshot = cache / entry / "snapshots" / test::read_file_bytes(cache / entry / "refs" / "main");
    ASSERT_TRUE(snapshot) << test::read_file_bytes(log);
    EXPECT_TRUE(fs::is_directory(*snapshot));

    ChildProcess start(test::program_path("Talmirone_Command"), {"/callstart"}, options);
    ASSERT_TRUE(start.wait(10s));
    ASSERT_TRUE(wait_log(log, "✓ Transkription aktiv", 1, 120s)) << test::read_file_bytes(log);
    std::this_thread::sleep_for(700ms);  // both input streams open
    ASSERT_TRUE(test::synthesize_speech("Guten Tag, ich möchte gerne einen Termin vereinbaren.", "de",
                                        dir / "caller.wav"));
    audio.play_into_cable(dir / "caller.wav");
    ASSERT_TRUE(wait_log(log, "Transkription [caller]: ", 1, 90s)) << test::read_file_bytes(log);
    std::string caller_text;
    for (const auto& l : test::log_messages(log))
        if (l.rfind("INFO Transkription [caller]: ", 0) == 0) caller_text += l;
    // The smallest model does not get every word right, but the call is there in words.
    bool heard = false;
    for (const char* word : {"Tag", "Termin", "gerne", "vereinbar"})
        heard |= caller_text.find(word) != std::string::npos;
    EXPECT_TRUE(heard) << caller_text;
    ChildProcess end(test::program_path("Talmirone_Command"), {"/callend"}, options);
    ASSERT_TRUE(end.wait(10s));
    app.send_signal(SIGTERM);
    EXPECT_TRUE(app.wait(20s));
}

}  // namespace
}  // namespace talmirone
