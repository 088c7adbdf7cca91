#pragma once
// TranscriptionWindow: the one main window. Shows the current call as chat bubbles (caller left,
// user right), runs the call lifecycle (start_call / end_call) and the window's visibility
// (hide to tray, show from tray, quit).
//
// Threads: the window and every operation below that touches widgets belong to the GUI thread.
// Other threads only read the atomic fields (`shutdown_requested`, `is_listening`,
// `model_preloaded`) and hand work to the GUI thread by posting; `quit_requested` is emitted on the
// GUI thread when the program should end (start-up connects it to the end of its event loop).
#include <QDateTime>
#include <QMainWindow>
#include <atomic>
#include <optional>
#include <vector>

#include "core/message_record.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace talmirone {

class TranscriptionWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TranscriptionWindow(QWidget* parent = nullptr);
    ~TranscriptionWindow() override;

    // --- call lifecycle (GUI thread) ---
    void start_call();
    void end_call();

    // --- visibility (GUI thread) ---
    void _show_from_tray();
    // Close button: minimises while capture runs, hides otherwise.
    void _hide_to_tray();
    // Leaves screen and taskbar (start without a show command, after the start-up model load).
    void hide_window();
    // Tray entry "Beenden": asks during a call, stops capture, emits quit_requested.
    void _quit_application();

    // --- state read across threads ---
    std::atomic<bool> shutdown_requested{false};
    std::atomic<bool> is_listening{false};
    std::atomic<bool> model_preloaded{false};

    // --- GUI-thread state ---
    bool speaker_enabled = false;
    std::optional<QDateTime> conversation_start_time;
    std::vector<MessageRecord> messages;

    QLabel* status_label = nullptr;
    QLabel* indicator_label = nullptr;
    QScrollArea* chat_frame = nullptr;

signals:
    // Emitted once by _quit_application after capture was stopped; the event loop should end.
    void quit_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_widgets();
    void _set_status(const QString& text);
    void _set_indicator(const QString& colour);
    void _clear_conversation_internal();

    QWidget* header_frame_ = nullptr;
    QPushButton* start_test_button_ = nullptr;
    QPushButton* stop_test_button_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QWidget* chat_content_ = nullptr;
    QVBoxLayout* chat_layout_ = nullptr;
    bool quitting_ = false;
};

// "M:SS" for a call duration: whole minutes without limit, seconds as two digits.
QString format_call_duration(qint64 milliseconds);

}  // namespace talmirone
