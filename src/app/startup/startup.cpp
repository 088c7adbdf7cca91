#include "app/startup/startup.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/startup/application.h"
#include "app/startup/command_listener.h"
#include "app/startup/command_protocol.h"
#include "app/startup/fatal_error.h"
#include "app/startup/instance.h"
#include "app/startup/port_conflict.h"
#include "app/ui/post.h"
#include "app/startup/signals.h"
#include "app/window/transcription_window.h"
#include "app/window/tray_icon.h"
#include "audio/devices/device_discovery.h"
#include "core/config.h"
#include "core/log.h"
#include "engine/utterance_files.h"
#include "hub/models/model_cache.h"
#include "platform/console.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace talmirone::startup {

namespace {
constexpr const char* kReadyLine =
    "Talmirone ist bereit und wartet im Infobereich der Taskleiste (System-Tray). Ein Anruf startet über "
    "das Softphone oder mit 'Talmirone_Command /callstart'.";
constexpr const char* kReadyLineWithoutTray =
    "Talmirone ist bereit. Dieser Desktop hat keinen Infobereich (System-Tray): Talmirone wartet als "
    "minimiertes Fenster in der Taskleiste. Ein Anruf startet über das Softphone oder mit "
    "'Talmirone_Command /callstart'.";

const log::Logger& logger() {
    static const log::Logger instance(kLogComponent);
    return instance;
}
}  // namespace

void signal_handler(TranscriptionWindow& window) {
    logger().info("Signal empfangen - beende Anwendung");
    if (window.call_active() || window.is_listening) window.end_call();
    // Never a question on a signal (the save question is skipped once shutdown_requested is set):
    // should capture still be running, the loop ends all the same.
    window.shutdown_requested = true;
    if (!window.is_listening) window._quit_application();
    QCoreApplication::exit(0);
}

std::optional<std::string> parse_arguments(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return std::nullopt;
    return QString::fromLocal8Bit(argv[1]).toLower().toStdString();
}

// Utterance files (call audio) that a crash or a forced end of an earlier run left in the temporary
// folder. Only the running instance does this: a second start must not touch the files of the first.
void remove_leftover_utterance_files() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    const std::size_t removed = utterance_files::remove_leftovers(folder);
    if (removed > 0)
        logger().info("🧹 " + std::to_string(removed) + " zurückgebliebene Audiodatei(en) aus " +
                      platform::path_to_utf8(folder) + " entfernt");
}

// Temporary files of saves that a crash or a kill interrupted (config.json, conversations), and
// then the configuration's own save, held back until this process knew it is the running instance.
void take_over_the_user_data() {
    const Config& cfg = config();
    std::size_t removed = 0;
    for (const std::filesystem::path& folder : {cfg.base_path, cfg.audio.save_dir.get()})
        removed += platform::remove_interrupted_replacements(folder);
    if (removed > 0)
        logger().info("🧹 " + std::to_string(removed) + " Reste unterbrochener Speichervorgänge entfernt");
    config().release_saves();
}

CommandActions window_actions(TranscriptionWindow& window) {
    TranscriptionWindow* w = &window;
    return CommandActions{
        .show_from_tray = [w] { w->_show_from_tray(); },
        .start_call = [w] { w->start_call(); },
        .end_call = [w] { w->end_call(); },
        .show_plain = [w] { w->show(); },
        .hide = [w] { w->hide_window(); },
    };
}

int run_program(int argc, char** argv) {
    // 1. Without a console, printed lines and the toolkit's error reports go to the log file (main()
    // has already done so before process start; this finds both streams present then).
    log::route_missing_standard_streams(log::log_file_for(config().base_path));
    // 2.
    install_signal_handlers();
    // 3.
    const std::optional<std::string> command = parse_arguments(argc, argv);

    // 4. Instance lock; without it this process is a second start.
    std::optional<net::TcpSocket> lock = acquire_instance_lock();
    if (!lock) {
        // A running Talmirone takes the command (or, without one, is left alone). When nobody of
        // ours listens behind the lock, another program holds its port: say so instead of ending
        // silently.
        const bool ours = command ? forward_command(*command, logger()) != ForwardResult::refused
                                  : wait_for_listener(kCommandPort);
        if (ours) return 0;
        report_lock_port_taken(logger(), kLockPort);
        return 1;
    }
    logger().info("App-Instanz gestartet (Singleton)");
    remove_leftover_utterance_files();
    take_over_the_user_data();

    // The application, the window and the dispatcher stay alive until the process ends: the
    // listener thread is never joined and may still touch them while the process goes down.
    auto* app = new TalmironeApplication(argc, argv);
    // 5.
    auto* window = new TranscriptionWindow();
    QObject::connect(window, &TranscriptionWindow::quit_requested, app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    connect_signal_reaction([window] { signal_handler(*window); });
    // 6.
    setup_tray_icon(*window);
    // 7.
    auto* dispatcher = new CommandDispatcher(window_actions(*window), logger());
    std::thread([dispatcher, window] {
        command_listener(
            *dispatcher, window->shutdown_requested, logger(), kCommandPort, [](const std::string& error) {
                ui::post(0, [error] { report_command_port_taken(logger(), kCommandPort, error); });
            });
    }).detach();
    // 8.
    dispatcher->on_start_command(command);
    // The one line a newcomer in a terminal sees: the program now waits in the tray.
    print_line(window->without_tray() ? kReadyLineWithoutTray : kReadyLine);
    // 9.
    app->exec();
    // 10. Utterances still being transcribed end with the process: their files go now.
    utterance_files::remove_in_use();
    lock->close();
    logger().info("Anwendung beendet");
    return 0;
}

void main(int argc, char** argv) {
    std::filesystem::path log_file = log::log_file_for(platform::user_data_dir());
    // A process without console gets its standard streams on the log file before anything else
    // opens a file: otherwise a file opened during process start could take the free descriptor of
    // standard output, and printed lines would land in it. This also keeps the first start's
    // configuration messages in the log.
    std::error_code ignored;
    std::filesystem::create_directories(log_file.parent_path(), ignored);
    log::route_missing_standard_streams(log_file);
    int status = run_guarded(
        [&] {
            // Process start: configuration (creates the user-data folders and config.json; the first
            // start picks the audio devices), banner, log.
            audio::install_portaudio_device_discovery();
            // A model name that can name no model is refused at the load, not first by a download.
            install_value_rules({.whisper_model = [](const std::string& model) {
                return hub::model_reference_kind(model) != hub::ModelReference::invalid;
            }});
            // A second start only forwards its command: it must not write the running one's file.
            hold_process_config_saves();
            Config& cfg = config();
            log_file = log::start_session(cfg, platform::run_mode(), kLogComponent);
            return run_program(argc, argv);
        },
        log_file);
    std::fflush(nullptr);
    // _Exit skips atexit handlers: hand what the log pipe still holds to the log file first.
    platform::finish_standard_streams();
    std::_Exit(status);
}

}  // namespace talmirone::startup
