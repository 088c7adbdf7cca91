#pragma once
// Tests' way into the main window's private operations and widgets (the window declares this struct
// its friend). Header only: only the window's Qt tests include it.
#include <string>

#include "app/window/transcription_window.h"

namespace talmirone {

struct WindowTestAccess {
    TranscriptionWindow& w;

    WindowHeader* header() const { return w.header_; }
    QLabel* status_label() const { return w.header_->status_label; }
    QLabel* indicator_label() const { return w.header_->indicator_label; }
    ChatView* chat_frame() const { return w.chat_frame; }
    QPushButton* speaker_button() const { return w.header_->speaker_button; }
    QPushButton* start_test_button() const { return w.header_->start_test_button; }
    QPushButton* stop_test_button() const { return w.header_->stop_test_button; }
    QPushButton* clear_button() const { return w.header_->clear_button; }
    QPushButton* load_button() const { return w.header_->load_button; }
    QPushButton* save_button() const { return w.header_->save_button; }
    QPushButton* settings_button() const { return w.header_->settings_button; }
    QSystemTrayIcon* tray_icon() const { return w.tray_icon; }
    // What the window's call lifecycle shares with its build threads (service holder, flags).
    CallState& call_state() const { return *w.calls_->state(); }

    void on_transcription(const std::string& channel, const std::string& text) {
        w._on_transcription(channel, text);
    }
    void add_message(const std::string& channel, const std::string& text) { w._add_message(channel, text); }
    void clear_conversation() { w._clear_conversation(); }
    void clear_without_asking() { w._clear_without_asking(); }
    void mark_saved() { w.conversation_.saved = true; }
    void set_call_started(const QDateTime& at) { w.call_started_ = at; }
    void toggle_speaker() { w._toggle_speaker(); }
    void reload_whisper_model(const std::string& model) { w._reload_whisper_model(model); }
    void show_from_tray() { w._show_from_tray(); }
    void hide_to_tray() { w._hide_to_tray(); }
    void quit_application() { w._quit_application(); }
    void open_settings() { w._open_settings(); }
    void apply_settings_changes() { w._apply_settings_changes(); }
};

inline WindowTestAccess in(TranscriptionWindow& w) { return WindowTestAccess{w}; }

}  // namespace talmirone
