#include "app/window/transcription_window.h"

#include <QApplication>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/archive/archive_mode.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/screen_fit.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "app/call/model_speed.h"
#include "audio/devices/device_names.h"
#include "app/ui/post.h"
#include "app/window/call_status.h"
#include "app/window/failure_messages.h"
#include "app/window/loading_dialog.h"
#include "core/config.h"
#include "audio/devices/portaudio_streams.h"
#include "engine/audio_service_dual.h"
#include "hub/download/hub_client.h"
#include "platform/paths.h"

namespace talmirone {

namespace {
constexpr const char* kTitle = "Talmirone - Live Call Transcription";
}  // namespace

TranscriptionWindow::TranscriptionWindow(Config& cfg, QWidget* parent)
    : QMainWindow(parent),
      calls_(std::make_unique<CallLifecycle>(cfg, _call_events())),
      models_(std::make_unique<ModelHandling>(cfg, *calls_, _model_events())),
      is_listening(calls_->state()->is_listening),
      model_preloaded(calls_->state()->model_preloaded),
      speaker_enabled(calls_->state()->speaker_enabled),
      conversation_start_time(conversation_.start_time),
      messages(conversation_.messages),
      config_(cfg),
      log_("main"),
      self_(this) {
    ui::apply_dark_look();
    setWindowTitle(kTitle);
    resize(ui::fit_to_available_area(QSize(config_.gui.window_width, config_.gui.window_height)));
    _build_widgets();
    live_ = std::make_unique<LiveBubbles>(
        *chat_frame, conversation_,
        [this] {
            return LiveBubbles::Style{_bubble_look(), config_.gui.message_spacing};
        },
        [this](const std::string& channel) { return _shows_drafts(channel); });
    archive_ = new archive::ArchiveMode(*this, this);

    QPointer<TranscriptionWindow> self(this);
    // The names of the devices the configuration chose (the first start's automatic choice, the
    // installer's) are kept before a device can come or go and shift the numbers.
    ui::post(0, [self] {
        if (self) self->_remember_device_names(false);
    });
    ui::post(500, [self] {
        if (self) self->_check_and_preload_model();
    });
    ui::post(2000, [self] {
        if (self) self->_preinitialize_audio_service();
    });
}

TranscriptionWindow::~TranscriptionWindow() = default;

// Events of the two parts: they arrive on the GUI thread while the window (their owner) exists.
CallEvents TranscriptionWindow::_call_events() {
    CallEvents events;
    events.utterance = [self = QPointer<TranscriptionWindow>(this)](const UtteranceEvent& event) {
        _deliver_event(self, event);
    };
    events.fetch_progress = [this](std::uint64_t done, std::uint64_t total) {
        _show_fetch_progress(progress_dialog_, QString(), done, total);
    };
    events.build_step = [this](BuildStep step) {
        if (!progress_dialog_) return;
        switch (step) {
            case BuildStep::loading_model:
                progress_dialog_->update_status(
                    QStringLiteral("Lade KI-Modell... Dies kann beim ersten Start länger dauern."));
                break;
            case BuildStep::starting_capture:
                progress_dialog_->update_main_text(QStringLiteral("Starte Audio-Aufnahme..."));
                progress_dialog_->update_status(QStringLiteral("Fast fertig!"));
                break;
            case BuildStep::done:
                progress_dialog_->close_dialog();
                break;
        }
    };
    events.failed = [this](const CallFailure& failure) { _on_call_failure(failure); };
    events.input_state = [this](const InputReport& report) { _on_input_state(report); };
    events.no_caller_device = [this] { _on_no_caller_device(); };
    return events;
}

void TranscriptionWindow::_on_call_failure(const CallFailure& failure) {
    if (progress_dialog_) progress_dialog_->close_dialog();
    const FailureMessage m = call_failure_message(failure, config_.audio.whisper_model);
    header_->set_test_buttons_idle(true);
    if (failure.kind == CallFailure::Kind::model) {
        _offer_model_message(m);
        return;
    }
    if (call_active()) {
        _set_status(m.status);
        _set_indicator("red");
    }
    ui::Dialogs::critical(this, m.title, m.text);
}

void TranscriptionWindow::_on_input_state(const InputReport& report) {
    if (!call_active()) return;
    if (report.event == CaptureEvent::falling_behind || report.event == CaptureEvent::caught_up) {
        if (report.event == CaptureEvent::falling_behind)
            lagging_sides_.insert(report.channel);
        else
            lagging_sides_.erase(report.channel);
        _show_call_state();
        return;
    }
    const bool failing = report.event == CaptureEvent::open_failed || report.event == CaptureEvent::stalled;
    if (!failing) {
        input_problems_.erase(report.channel);
        _show_call_state();
        return;
    }
    input_problems_[report.channel] = input_reason(report);
    _show_call_state();
    if (!input_boxes_shown_.insert(report.channel).second) return;
    const FailureMessage m = input_failure_message(report);
    ui::Dialogs::critical(this, m.title, m.text);
}

void TranscriptionWindow::_on_no_caller_device() {
    no_caller_device_ = true;
    _show_call_state();
    if (no_caller_device_box_shown_) return;
    no_caller_device_box_shown_ = true;
    const FailureMessage m = no_cable_message();
    ui::Dialogs::warning(this, m.title, m.text);
}

void TranscriptionWindow::_show_call_state() {
    if (!call_active() || !call_started_) return;
    RunningCall state;
    state.started = *call_started_;
    state.input_problems = input_problems_;
    state.lagging_sides = lagging_sides_;
    state.no_caller_device = no_caller_device_;
    header_->show_status(running_call_status(state));
}

void TranscriptionWindow::_remember_device_names(bool replace) {
    try {
        remember_configured_devices(config_.audio, audio::list_devices(), calls_->state()->device_names,
                                    replace);
    } catch (const std::exception& e) {
        log_.warning(std::string("Geräteliste nicht lesbar, Gerätenamen nicht gemerkt: ") + e.what());
    }
}

AudioServiceDual* TranscriptionWindow::audio_service() const { return calls_->service(); }

bool TranscriptionWindow::call_active() const { return calls_->active(); }

// ---- widgets ------------------------------------------------------------------------------------

void TranscriptionWindow::_build_widgets() {
    auto* central = new QWidget(this);
    root_layout_ = new QVBoxLayout(central);
    root_layout_->setContentsMargins(0, 0, 0, 0);
    root_layout_->setSpacing(0);
    header_ = new WindowHeader(config_.gui.header_font_size, config_.gui.show_test_buttons, central);
    root_layout_->addWidget(header_);
    connect(header_->speaker_button, &QPushButton::clicked, this, &TranscriptionWindow::_toggle_speaker);
    if (header_->start_test_button)
        connect(header_->start_test_button, &QPushButton::clicked, this, &TranscriptionWindow::start_call);
    if (header_->stop_test_button)
        connect(header_->stop_test_button, &QPushButton::clicked, this, &TranscriptionWindow::end_call);
    connect(header_->clear_button, &QPushButton::clicked, this, &TranscriptionWindow::_clear_conversation);
    connect(header_->load_button, &QPushButton::clicked, this, [this] { archive_->load_conversation(); });
    connect(header_->save_button, &QPushButton::clicked, this, [this] { archive_->save_conversation(); });
    connect(header_->settings_button, &QPushButton::clicked, this, &TranscriptionWindow::_open_settings);
    connect(header_, &WindowHeader::status_clicked, this, &TranscriptionWindow::_show_model_message);
    _update_speaker_button();

    chat_frame = new ChatView(central);
    archive_set_chat_background(QString());
    auto* chat_holder = new QWidget(central);
    auto* chat_holder_layout = new QVBoxLayout(chat_holder);
    chat_holder_layout->setContentsMargins(10, 10, 10, 10);
    chat_holder_layout->addWidget(chat_frame);
    root_layout_->addWidget(chat_holder, 1);
    setCentralWidget(central);
}

void TranscriptionWindow::_set_status(const QString& text) { header_->set_status(text); }

void TranscriptionWindow::_set_indicator(const QString& colour) { header_->set_indicator(colour); }

QString TranscriptionWindow::indicator_colour() const { return header_->indicator_colour(); }

void TranscriptionWindow::_update_speaker_button() { header_->show_speaker(speaker_enabled); }

BubbleLook TranscriptionWindow::_bubble_look() const {
    BubbleLook look;
    look.caller_color = QString::fromStdString(config_.gui.caller_color);
    look.user_color = QString::fromStdString(config_.gui.user_color);
    look.text_color = QString::fromStdString(config_.gui.text_color);
    look.user_name = QString::fromStdString(config_.gui.user_name);
    look.font_size = config_.gui.font_size;
    look.header_font_size = config_.gui.header_font_size;
    look.bubble_padding = config_.gui.bubble_padding;
    return look;
}

std::vector<ChatBubble*> TranscriptionWindow::bubbles() const { return chat_frame->bubbles(); }

// ---- messages -----------------------------------------------------------------------------------

void TranscriptionWindow::_on_transcription(const std::string& channel, const std::string& text) {
    UtteranceEvent event;
    event.kind = UtteranceEvent::Kind::final_text;
    event.channel = channel;
    event.text = text;
    _deliver_event(self_, event);
}

// On a service thread: only the logger and the guarded pointer are used.
void TranscriptionWindow::_deliver_event(QPointer<TranscriptionWindow> window, const UtteranceEvent& event) {
    // The words only with the diagnostic switch: a transcript in the log would be a saved one. Drafts
    // are never logged.
    if (event.kind == UtteranceEvent::Kind::final_text)
        log::Logger("main").info("Transkription [" + event.channel + "]: " + log::logged_text(event.text));
    ui::post(0, [window, event] {
        if (window) window->_show_utterance(event);
    });
}

bool TranscriptionWindow::_shows_drafts(const std::string& channel) const {
    return channel == "caller" ? config_.gui.live_preview_on() : config_.gui.live_preview_user_on();
}

void TranscriptionWindow::_add_bubble_row(const QString& channel, const QString& text) {
    chat_frame->add_bubble(channel, text, _bubble_look(), config_.gui.message_spacing);
}

void TranscriptionWindow::_add_message(const std::string& channel, const std::string& text) {
    UtteranceEvent event;
    event.kind = UtteranceEvent::Kind::final_text;
    event.channel = channel;
    event.text = text;
    _show_utterance(event);
}

void TranscriptionWindow::_show_utterance(const UtteranceEvent& event) {
    if (holding_messages_) {
        held_messages_.push_back(event);
        return;
    }
    // A reader who follows the newest rows keeps following them; one who scrolled up stays put.
    const bool follow = chat_frame->at_end();
    if (!live_->show(event) || !follow) return;
    QPointer<TranscriptionWindow> self = self_;
    ui::post(100, [self] {
        if (self) self->chat_frame->scroll_to_end();
    });
}

void TranscriptionWindow::_clear_conversation() {
    if (messages.empty()) return;
    if (conversation_.unsaved()) {
        // One question: whether to keep the records in a file first, or not clear at all.
        if (!_may_discard(Discard::clear)) return;
    } else if (!ui::Dialogs::question(this, QStringLiteral("Verlauf löschen"),
                                      QStringLiteral("Möchten Sie den Gesprächsverlauf wirklich löschen?"))) {
        return;
    }
    _clear_without_asking();
}

bool TranscriptionWindow::archive_may_discard() { return _may_discard(Discard::load); }

bool TranscriptionWindow::_may_discard(Discard why) {
    if (!conversation_.unsaved()) return true;
    if (config_.gui.auto_save_conversations && archive_->save_automatically()) return true;
    const std::size_t n = messages.size();
    const QString count = n == 1 ? QStringLiteral("1 Nachricht") : QStringLiteral("%1 Nachrichten").arg(n);
    QString consequence;
    switch (why) {
        case Discard::load:
            consequence = QStringLiteral("Das geladene Gespräch tritt an seine Stelle.");
            break;
        case Discard::clear:
            consequence = QStringLiteral("„Clear“ entfernt es aus dem Fenster.");
            break;
        case Discard::new_call:
            consequence = QStringLiteral(
                "Ein neuer Anruf hat begonnen und wird bereits mitgeschrieben. Mit „Abbrechen“ bleibt das "
                "bisherige Gespräch stehen und der neue Anruf wird darunter angefügt.");
            break;
        case Discard::quit:
            consequence = QStringLiteral("Beim Beenden geht es verloren.");
            break;
    }
    holding_messages_ = true;
    const ui::SaveChoice choice = ui::Dialogs::save_discard_cancel(
        this, QStringLiteral("Gespräch speichern?"),
        QStringLiteral("Das Gespräch im Fenster (%1) ist noch nicht gespeichert.\n\n%2\n\nMöchten Sie es "
                       "vorher speichern?")
            .arg(count, consequence));
    // A save that did not happen (consent declined, no file chosen, write failed) keeps the records.
    const bool may_go = choice == ui::SaveChoice::discard ||
                        (choice == ui::SaveChoice::save && archive_->save_conversation());
    holding_messages_ = false;
    // Texts that came in meanwhile join the chat after the caller has cleared (or kept) it.
    if (!held_messages_.empty()) {
        QPointer<TranscriptionWindow> self = self_;
        ui::post(0, [self] {
            if (!self) return;
            auto held = std::move(self->held_messages_);
            self->held_messages_.clear();
            for (const auto& event : held) self->_show_utterance(event);
        });
    }
    if (may_go && choice == ui::SaveChoice::discard) log_.info("Ungespeichertes Gespräch verworfen");
    return may_go;
}

void TranscriptionWindow::_clear_without_asking() {
    chat_frame->clear();
    live_->reset();
    conversation_.clear();
    call_started_.reset();
    if (!is_listening) header_->show_status(waiting_status());
    log_.info("🧹 Gesprächsverlauf gelöscht");
}

// ---- ArchiveHost ----------------------------------------------------------------------------------

QString TranscriptionWindow::archive_save_dir() const {
    return QString::fromStdString(platform::path_to_utf8(config_.audio.save_dir.get()));
}

void TranscriptionWindow::archive_add_bubble(const MessageRecord& record) {
    _add_bubble_row(QString::fromStdString(record.channel), QString::fromStdString(record.text));
}

void TranscriptionWindow::archive_add_row(QWidget* row) { chat_frame->add_row(row); }

void TranscriptionWindow::archive_set_status(const QString& text, const QString& dot_colour) {
    _set_status(text);
    _set_indicator(dot_colour);
}

void TranscriptionWindow::archive_set_chat_background(const QString& colour) {
    chat_frame->set_background(colour.isEmpty() ? QString::fromStdString(config_.gui.bg_color) : colour);
}

void TranscriptionWindow::archive_insert_banner(QWidget* container) {
    container->setParent(centralWidget());
    root_layout_->insertWidget(1, container);
    container->show();
}

QWidget* TranscriptionWindow::archive_info_banner() const { return archive_->archive_info_banner(); }

// ---- service and calls ------------------------------------------------------------------------------

void TranscriptionWindow::_preinitialize_audio_service() { calls_->preinitialize(); }

void TranscriptionWindow::start_call() {
    log_.info("📞 Gespräch gestartet - beginne Transkription");
    const QDateTime now = QDateTime::currentDateTime();
    const bool previous_unsaved = conversation_.unsaved();
    header_->set_test_buttons_idle(false);
    header_->load_button->setEnabled(false);
    // Every call start looks at the devices afresh: a side that failed before may work now.
    input_problems_.clear();
    input_boxes_shown_.clear();
    lagging_sides_.clear();
    no_caller_device_ = false;
    // A build behind a loading dialog when the model was not known to be ready.
    if (!audio_service() && !model_preloaded)
        progress_dialog_ = new LoadingDialog(this, QString::fromStdString(config_.audio.whisper_model.get()));
    header_->show_status(running_call_status(RunningCall{now, {}, {}, false}));
    // Capture first: what the caller says while the user answers the save question is kept.
    calls_->start();
    if (previous_unsaved && !_may_discard(Discard::new_call)) {
        // Kept: the new call continues the shown conversation.
        call_started_ = now;
        return;
    }
    _clear_without_asking();
    conversation_start_time = now;
    call_started_ = now;
    if (call_active()) _show_call_state();
}

void TranscriptionWindow::end_call() {
    log_.info("📞 Gespräch beendet");
    calls_->end();
    header_->set_test_buttons_idle(true);
    header_->load_button->setEnabled(true);
    header_->show_status(ended_call_status(call_started_, QDateTime::currentDateTime()));
    // With the user's standing consent from the settings, every call goes into a file at its end.
    if (config_.gui.auto_save_conversations && conversation_.unsaved()) archive_->save_automatically();
}

void TranscriptionWindow::_toggle_speaker() {
    calls_->set_speaker(!speaker_enabled);
    config_.audio.enable_speaker_output = speaker_enabled.load();
    config_.save();
    _update_speaker_button();
    log_.info(speaker_enabled ? "Lautsprecher: AN" : "Lautsprecher: AUS");
}

void TranscriptionWindow::_open_settings() {
    if (open_settings_hook) {
        open_settings_hook(*this);
        return;
    }
    // The model menu recommends by this computer's speed: measured the first time it is needed.
    if (model_speed_needs_measuring(config_.base_path)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        measure_model_speed(config_.base_path);
        QApplication::restoreOverrideCursor();
    }
    QPointer<TranscriptionWindow> self = self_;
    new settings::SettingsDialog(
        this, config_,
        [self](bool model_changed, const std::string& old_model, const std::string& new_model) {
            if (self) self->_apply_settings_changes(model_changed, old_model, new_model);
        });
}

void TranscriptionWindow::_apply_settings_changes(bool model_changed,
                                                  const std::optional<std::string>& old_model,
                                                  const std::optional<std::string>& new_model) {
    log_.info("Wende Settings-Änderungen an...");
    archive_set_chat_background(QString());
    // Bubbles already shown take the new colours and font size too.
    chat_frame->apply_look(_bubble_look());
    AudioServiceDual* service = audio_service();
    // An open pass-through stream stays on its device; the next opening uses the new one.
    if (service && is_listening) {
        service->caller_channel->enable_output = config_.audio.enable_speaker_output.get();
        service->caller_channel->set_output_device(config_.audio.output_device.get());
    }
    speaker_enabled = config_.audio.enable_speaker_output.get();
    _update_speaker_button();
    if (service)
        service->set_live_preview(config_.gui.live_preview_on(), config_.gui.live_preview_user_on(), false);
    // The user has just chosen the devices by name: the numbers mean those names from now on.
    _remember_device_names(true);
    if (model_changed && service && new_model) {
        log_.info("🔄 Modell geändert: " + old_model.value_or("") + " → " + *new_model);
        _reload_whisper_model(*new_model);
    }
    log_.info("✓ Settings-Änderungen angewendet");
}

}  // namespace talmirone
