#pragma once
// TranscriptionWindow: the one main window. Shows the current call as chat bubbles (caller left,
// user right), keeps the call's messages for saving, and owns the window's visibility (hide to tray,
// show from tray, quit). The call itself (service building, start, stop) is its CallLifecycle, the
// Whisper model (presence, start-up load, switch) its ModelHandling; the window shows what they report.
// Its pieces: WindowHeader (status line, dot, buttons), ChatView (the bubbles), Conversation (the
// records behind them); the texts come from call_status.h and failure_messages.h.
//
// Threads:
//   - Construction, destruction and every operation run on the GUI thread, except
//     _on_transcription (any service thread).
//   - The atomics `is_listening`, `model_preloaded`, `speaker_enabled` and `shutdown_requested`
//     and audio_service() may be read from any thread. Background threads (service build, call
//     start, start-up model load, model switch) belong to the two parts; they reach the window only
//     through events posted to the GUI thread.
//   - `quit_requested` is emitted on the GUI thread when the program should end; the start-up
//     routine connects it to the end of its event loop and then destroys the window.
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "app/archive/archive_host.h"
#include "app/call/call_lifecycle.h"
#include "app/call/model_handling.h"
#include "app/window/chat_view.h"
#include "app/window/conversation.h"
#include "app/window/live_bubbles.h"
#include "app/window/failure_messages.h"
#include "app/window/window_header.h"
#include "core/log.h"
#include "hub/download/hub_client.h"
#include "core/message_record.h"

class QSystemTrayIcon;
class QVBoxLayout;
class QWidget;

namespace talmirone {

class AudioServiceDual;
class Config;
class LoadingDialog;
Config& config();

namespace archive {
class ArchiveMode;
}

class TranscriptionWindow;
struct WindowTestAccess;
void setup_tray_icon(TranscriptionWindow& window);
namespace startup {
struct CommandActions;
CommandActions window_actions(TranscriptionWindow& window);
void signal_handler(TranscriptionWindow& window);
}  // namespace startup

class TranscriptionWindow : public QMainWindow, public archive::ArchiveHost {
    Q_OBJECT
    // First members: the references below point into them.
    std::unique_ptr<CallLifecycle> calls_;
    std::unique_ptr<ModelHandling> models_;
    Conversation conversation_;

public:
    // Builds the window from `cfg` (the process-wide configuration by default) and posts the model
    // check at 500 ms and the service pre-initialisation at 2000 ms.
    explicit TranscriptionWindow(Config& cfg = config(), QWidget* parent = nullptr);
    ~TranscriptionWindow() override;

    // --- call lifecycle ---
    void start_call();
    void end_call();

    // Leaves screen and taskbar (start without a show command, after the start-up model load); on a
    // desktop without a tray only minimises.
    void hide_window();
    bool without_tray() const { return without_tray_; }
    // Replaces what the "Settings" button and tray entry open (tests); receives the window.
    std::function<void(TranscriptionWindow&)> open_settings_hook;

    // --- state ---
    // The service, or null while none was built. Any thread.
    AudioServiceDual* audio_service() const;
    std::atomic<bool>& is_listening;
    std::atomic<bool>& model_preloaded;
    std::atomic<bool>& speaker_enabled;
    std::atomic<bool> shutdown_requested{false};
    // True from start_call until end_call (the call as the user sees it, also while it is starting).
    bool call_active() const;

    // The shown conversation's start time and records (conversation_ in place).
    std::optional<QDateTime>& conversation_start_time;
    std::vector<MessageRecord>& messages;
    QWidget* archive_info_banner() const;

    Config& configuration() const { return config_; }
    const log::Logger& log() const { return log_; }
    // Bubbles shown in the chat area, in order (for tests and the archive view).
    std::vector<ChatBubble*> bubbles() const;
    // The activity dot's colour name ("gray", "green", "#856404").
    QString indicator_colour() const;

    // --- ArchiveHost ---
    QWidget* archive_parent_widget() override { return this; }
    std::vector<MessageRecord>& archive_messages() override { return messages; }
    std::optional<QDateTime>& archive_start_time() override { return conversation_start_time; }
    QString archive_save_dir() const override;
    void archive_clear_conversation() override { _clear_without_asking(); }
    void archive_add_bubble(const MessageRecord& record) override;
    void archive_add_row(QWidget* row) override;
    void archive_set_status(const QString& text, const QString& dot_colour) override;
    void archive_set_chat_background(const QString& colour) override;
    void archive_insert_banner(QWidget* container) override;
    void archive_conversation_saved() override { conversation_.saved = true; }
    bool archive_may_discard() override;

signals:
    // Emitted once by _quit_application; the event loop should end.
    void quit_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The tray menu, the command channel and the signal reaction call the visibility operations.
    friend void setup_tray_icon(TranscriptionWindow& window);
    friend startup::CommandActions startup::window_actions(TranscriptionWindow& window);
    friend void startup::signal_handler(TranscriptionWindow& window);
    // Tests reach the private operations and widgets through this (tests/support/window_access.h).
    friend struct WindowTestAccess;

    // --- messages ---
    // A delivered text without its utterance: as a final text that goes to the end. Any thread.
    void _on_transcription(const std::string& channel, const std::string& text);
    // The service's utterance events: logs a final text and posts _show_utterance. Any thread.
    static void _deliver_event(QPointer<TranscriptionWindow> window, const UtteranceEvent& event);
    void _show_utterance(const UtteranceEvent& event);
    void _add_message(const std::string& channel, const std::string& text);
    // Drafts shown for a side: the Live-Vorschau setting (the user's side only with its own switch).
    bool _shows_drafts(const std::string& channel) const;
    void _preinitialize_audio_service();
    void _clear_conversation();
    void _clear_without_asking();
    // What discarding the shown records means to the user, for the save question.
    enum class Discard { load, clear, new_call, quit };
    // Before records are discarded: true when they may go (nothing unsaved, saved automatically,
    // saved through the question, or "Verwerfen"), false for "Abbrechen" or a save that did not
    // happen. Texts delivered while the question is open are held and added after it.
    bool _may_discard(Discard why);
    void _toggle_speaker();
    void _update_speaker_button();

    // --- model provisioning ---
    void _check_and_preload_model();
    // After the settings saved a new model name; only acts while a service exists.
    void _reload_whisper_model(const std::string& model);

    // --- visibility and end ---
    void _show_from_tray();
    // Close button: minimises while capture runs, hides otherwise.
    void _hide_to_tray();
    // Tray entry "Beenden": asks during a call, stops capture and the tray icon, emits quit_requested.
    void _quit_application();
    // "Settings" button and tray entry: opens a new settings dialog over the window (or runs
    // open_settings_hook when one is set) and returns at once.
    void _open_settings();
    // After the settings were saved: chat background, pass-through fields, speaker button, and the
    // model switch when the model changed while a service exists.
    void _apply_settings_changes(bool model_changed = false,
                                 const std::optional<std::string>& old_model = std::nullopt,
                                 const std::optional<std::string>& new_model = std::nullopt);

    CallEvents _call_events();
    ModelEvents _model_events();
    void _on_call_failure(const CallFailure& failure);
    void _on_input_state(const InputReport& report);
    void _on_no_caller_device();
    void _on_preload_failed(const ModelLoadOutcome& outcome);
    // Keeps the names the configured device numbers stand for (see device_names.h).
    void _remember_device_names(bool replace);
    // A missing model: the box with its ways forward ("Erneut versuchen", "Anderes Modell wählen…"),
    // and a status line that shows the box again when clicked, until something else is shown.
    void _offer_model_message(const FailureMessage& message);
    void _show_model_message();
    void _retry_model();
    void _open_settings_at_model();
    // The status line and dot of a running call, from what is known of its two inputs.
    void _show_call_state();
    void _show_fetch_progress(QPointer<LoadingDialog> dialog, const QString& prefix, std::uint64_t done,
                              std::uint64_t total);
    // The desktop has no tray: the window stays in the taskbar (minimised), a notice says why, and
    // closing asks whether to end the program.
    void _stay_without_tray();
    void _build_widgets();
    void _set_status(const QString& text);
    void _set_indicator(const QString& colour);
    void _add_bubble_row(const QString& channel, const QString& text);
    BubbleLook _bubble_look() const;
    void _set_stays_on_top(bool on);

    WindowHeader* header_ = nullptr;
    ChatView* chat_frame = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;

    Config& config_;
    log::Logger log_;
    QPointer<TranscriptionWindow> self_;
    archive::ArchiveMode* archive_ = nullptr;
    QVBoxLayout* root_layout_ = nullptr;
    // The loading dialog that shows fetch progress of a service build or model switch, when one is open.
    QPointer<LoadingDialog> progress_dialog_;
    // The start-up model load's dialog.
    QPointer<LoadingDialog> preload_dialog_;
    hub::TransferMeter fetch_meter_;  // the rate and time left of the fetch being shown
    bool quitting_ = false;
    bool without_tray_ = false;
    bool switching_in_call_ = false;  // a model switch runs while the call records on
    std::optional<FailureMessage> model_message_;
    // When the running (or last) call started; cleared with the conversation.
    std::optional<QDateTime> call_started_;
    // Texts delivered while a save question is open, added once it is answered.
    bool holding_messages_ = false;
    std::vector<UtteranceEvent> held_messages_;
    std::unique_ptr<LiveBubbles> live_;  // the running call's bubbles
    // Per side ("caller", "user"): why its input does not deliver during the current call.
    std::map<std::string, QString> input_problems_;
    // Sides whose transcription has fallen behind during the current call (more than a few
    // utterances waiting), until their queue is empty again.
    std::set<std::string> lagging_sides_;
    // Sides whose error box the current call has shown (one box per side and call).
    std::set<std::string> input_boxes_shown_;
    bool no_caller_device_ = false;
    bool no_caller_device_box_shown_ = false;
};

}  // namespace talmirone
