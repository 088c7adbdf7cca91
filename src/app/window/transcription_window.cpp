#include "app/window/transcription_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "app/archive/archive_mode.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "app/ui/post.h"
#include "app/window/loading_dialog.h"
#include "app/call/service_holder.h"
#include "app/call/model_provisioning.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/iso_time.h"
#include "engine/audio_service_dual.h"
#include "engine/errors.h"
#include "hub/hub_client.h"
#include "hub/model_cache.h"
#include "platform/paths.h"
#include "platform/window_flash.h"

namespace talmirone {

namespace {
constexpr const char* kTitle = "Talmirone - Live Call Transcription";
constexpr const char* kWaiting = "Bereit - Warte auf Anruf...";
const QString kPreloadStatus = QStringLiteral(
    "Dies geschieht einmalig und kann einige Minuten dauern.\nKünftig wird die Anwendung sofort starten.");

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont arial(int points, bool bold = false) {
    QFont f("Arial");
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QFrame* separator_bar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedSize(2, 30);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(ui::named_colour("gray30").name()));
    return bar;
}

std::string config_error_text(const std::string& message) {
    return "Audio-Geräte sind nicht korrekt konfiguriert:\n\n" + message +
           "\n\nBitte öffnen Sie die Settings und wählen Sie die Audio-Geräte aus.\n\nTipp: Führen Sie '" +
           std::string(TranscriptionWindow::kDeviceCheckTool) +
           "' aus um die verfügbaren\nGeräte zu sehen und die Konfiguration zu prüfen.";
}

// Where the model is expected: the hub cache and the model's folder in it.
QString model_place(const std::string& model) {
    const auto root = hub::hub_cache_root();
    const std::string entry = hub::repo_folder_name(hub::whisper_repo_id(model));
    return QStringLiteral("Erwartet wird der Ordner\n'%1'\nim Modell-Ordner\n%2")
        .arg(q(entry), q(platform::path_to_utf8(root)));
}

QString model_help(const std::string& model) {
    return QStringLiteral(
               "Das Sprachmodell wird beim ersten Gebrauch einmalig aus dem Internet geladen.\n\n%1\n\n"
               "Ohne Internet kann ein Administrator diesen Ordner von einem anderen Rechner dorthin "
               "kopieren. Der nächste Anrufstart versucht es erneut.")
        .arg(model_place(model));
}

QString side_name(const std::string& channel) {
    return channel == "caller" ? QStringLiteral("Anrufer-Eingang") : QStringLiteral("Mikrofon-Eingang");
}

// Why a side's input does not deliver, short enough for the status line.
QString input_reason(const InputReport& r) {
    if (!r.missing_device.empty()) return q(r.missing_device);
    if (r.event == CaptureEvent::stalled) return QStringLiteral("keine Audiodaten mehr (Gerät entfernt?)");
    return QStringLiteral("Gerät lässt sich nicht öffnen");
}

// The causes that fit how the side failed.
QString input_causes(const InputReport& r) {
    if (!r.missing_device.empty())
        return QStringLiteral(
            "• Das Gerät ist nicht angeschlossen oder wurde entfernt\n"
            "• Die Geräte-Nummern haben sich verschoben (ein Gerät kam hinzu oder fiel weg)");
    if (r.event == CaptureEvent::stalled)
        return QStringLiteral(
            "• Das Gerät wurde während des Gesprächs entfernt\n• Der Audio-Treiber liefert keine Daten mehr");
    return QStringLiteral(
        "• Das Gerät wird von einem anderen Programm verwendet\n• Das Gerät wurde entfernt\n"
        "• Die Geräte-Auswahl in den Settings passt nicht (mehr)");
}
}  // namespace

QString format_call_duration(qint64 milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TranscriptionWindow::TranscriptionWindow(Config& cfg, QWidget* parent)
    : QMainWindow(parent),
      calls_(std::make_unique<CallLifecycle>(cfg, _call_events())),
      models_(std::make_unique<ModelHandling>(cfg, *calls_, _model_events())),
      is_listening(calls_->state()->is_listening),
      model_preloaded(calls_->state()->model_preloaded),
      speaker_enabled(calls_->state()->speaker_enabled),
      config_(cfg),
      log_("main"),
      self_(this) {
    ui::apply_dark_look();
    setWindowTitle(kTitle);
    resize(config_.gui.window_width, config_.gui.window_height);
    _build_widgets();
    archive_ = new archive::ArchiveMode(*this, this);

    QPointer<TranscriptionWindow> self(this);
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
    events.transcription = [self = QPointer<TranscriptionWindow>(this)](const std::string& channel,
                                                                        const std::string& text) {
        _deliver_text(self, channel, text);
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

ModelEvents TranscriptionWindow::_model_events() {
    ModelEvents events;
    events.preload_progress = [this](std::uint64_t done, std::uint64_t total) {
        _show_fetch_progress(preload_dialog_, kPreloadStatus + QStringLiteral("\n"), done, total);
    };
    events.preload_finished = [this](bool ok) {
        if (preload_dialog_) preload_dialog_->close_dialog();
        if (!ok) {
            _on_preload_failed();
            return;
        }
        // Back to the tray, unless a call started meanwhile.
        QPointer<TranscriptionWindow> self = self_;
        ui::post(500, [self] {
            if (self && !self->call_active()) self->hide_window();
        });
    };
    events.switch_finished = [this](const std::string& model, const std::string& error) {
        if (progress_dialog_) progress_dialog_->close_dialog();
        QPointer<TranscriptionWindow> self = self_;
        if (error.empty()) {
            ui::post(200, [self, model] {
                if (self)
                    ui::Dialogs::information(
                        self, QStringLiteral("Erfolg"),
                        QStringLiteral("Modell '%1' wurde erfolgreich geladen! ✅").arg(q(model)));
            });
        } else {
            ui::post(100, [self, model, error] {
                if (self)
                    ui::Dialogs::critical(
                        self, QStringLiteral("Fehler"),
                        QStringLiteral("Konnte Modell '%1' nicht laden:\n\n%2\n\nDas alte Modell "
                                       "bleibt aktiv.")
                            .arg(q(model), q(error)));
            });
        }
    };
    return events;
}

void TranscriptionWindow::_show_fetch_progress(QPointer<LoadingDialog> dialog, const QString& prefix,
                                               std::uint64_t done, std::uint64_t total) {
    if (dialog)
        dialog->update_status(prefix + QStringLiteral("Download: ") + q(hub::format_progress(done, total)));
}

void TranscriptionWindow::_on_call_failure(const CallFailure& failure) {
    if (progress_dialog_) progress_dialog_->close_dialog();
    const std::string model = config_.audio.whisper_model;
    QString title = QStringLiteral("Fehler");
    QString text;
    QString status;
    switch (failure.kind) {
        case CallFailure::Kind::configuration:
            title = QStringLiteral("Konfigurationsfehler");
            text = q(config_error_text(failure.message));
            status = QStringLiteral("Keine Transkription – Einstellungen fehlerhaft (siehe Meldung)");
            break;
        case CallFailure::Kind::model:
            title = QStringLiteral("Sprachmodell nicht verfügbar");
            text = QStringLiteral("Das Sprachmodell '%1' konnte nicht geladen werden:\n\n%2\n\n%3")
                       .arg(q(model), q(failure.message), model_help(model));
            status =
                QStringLiteral("Keine Transkription – Sprachmodell '%1' fehlt (siehe Meldung)").arg(q(model));
            break;
        case CallFailure::Kind::voice_activity:
            title = QStringLiteral("Sprachaktivitätsmodell nicht verfügbar");
            text = QStringLiteral(
                       "Das Sprachaktivitätsmodell (Silero VAD) konnte nicht geladen werden:\n\n%1\n\n"
                       "Es liegt dem Programm als 'silero_vad.jit' bei; eine Neuinstallation stellt es "
                       "wieder her.")
                       .arg(q(failure.message));
            status = QStringLiteral("Keine Transkription – Sprachaktivitätsmodell fehlt (siehe Meldung)");
            break;
        case CallFailure::Kind::build:
            text = QStringLiteral(
                       "Konnte Audio-Service nicht starten:\n\n%1\n\nDetails stehen in der Protokolldatei.")
                       .arg(q(failure.message));
            status = QStringLiteral("Keine Transkription – Audio-Service nicht gestartet (siehe Meldung)");
            break;
        case CallFailure::Kind::capture:
            text = QStringLiteral(
                       "Konnte Audio-Service nicht starten:\n\n%1\n\nMögliche Ursachen:\n"
                       "• Audio-Geräte sind nicht verfügbar\n• Falsche Device-IDs in "
                       "Settings\n• Audio-Treiber-Problem\n\nBitte prüfen Sie die Settings.")
                       .arg(q(failure.message));
            status = QStringLiteral("Keine Transkription – Aufnahme nicht gestartet (siehe Meldung)");
            break;
    }
    if (call_active()) {
        _set_status(status);
        _set_indicator("red");
    }
    ui::Dialogs::critical(this, title, text);
    _set_test_buttons_idle(true);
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
    QString text =
        QStringLiteral("%1 nicht verfügbar:\n\n%2").arg(side_name(report.channel), input_reason(report));
    if (!report.detail.empty()) text += QStringLiteral("\n(%1)").arg(q(report.detail));
    text += QStringLiteral(
                "\n\nMögliche Ursachen:\n%1\n\nDer andere Kanal läuft weiter, soweit er kann. Bitte prüfen "
                "Sie die Settings oder führen Sie '%2' aus; der nächste Anrufstart versucht es erneut.")
                .arg(input_causes(report), QString::fromLatin1(kDeviceCheckTool));
    ui::Dialogs::critical(this, QStringLiteral("Audio-Gerät nicht verfügbar"), text);
}

void TranscriptionWindow::_on_no_caller_device() {
    no_caller_device_ = true;
    _show_call_state();
    if (no_caller_device_box_shown_) return;
    no_caller_device_box_shown_ = true;
    ui::Dialogs::warning(
        this, QStringLiteral("Kein Virtual Cable"),
        QStringLiteral(
            "⚠️ WARNUNG: Kein Virtual Cable gefunden! Bitte Virtual Cable installieren.\n\n"
            "Ohne Virtual Cable hört der Anrufer-Kanal auf den Standard-Eingang, meist das Mikrofon: "
            "Ihre eigenen Worte können dann als „Anrufer“ erscheinen.\n\nBitte installieren Sie das Virtual "
            "Cable und wählen Sie es in den Settings als Anrufer-Gerät."));
}

void TranscriptionWindow::_on_preload_failed() {
    const std::string model = config_.audio.whisper_model;
    // Stays shown (no return to the tray): the user has to learn that nothing can be transcribed.
    if (!call_active()) {
        _set_status(QStringLiteral("Sprachmodell '%1' fehlt – siehe Meldung").arg(q(model)));
        _set_indicator("red");
    }
    ui::Dialogs::critical(this, QStringLiteral("Sprachmodell fehlt"),
                          QStringLiteral("Das Sprachmodell '%1' ist nicht im Modell-Ordner und konnte nicht "
                                         "heruntergeladen werden (keine Verbindung zum Modell-Server).\n\n%2")
                              .arg(q(model), model_help(model)));
}

void TranscriptionWindow::_show_call_state() {
    if (!call_active() || !conversation_start_time) return;
    if (input_problems_.empty()) {
        QString text =
            QStringLiteral("Gespräch läuft (seit %1)").arg(conversation_start_time->toString("HH:mm:ss"));
        if (no_caller_device_)
            text += QStringLiteral(" – ⚠ Kein Virtual Cable: Anrufer-Gerät in den Settings wählen");
        if (!lagging_sides_.empty()) {
            QStringList sides;
            for (const std::string& channel : lagging_sides_) sides << side_name(channel);
            text += QStringLiteral(
                        " – ⏳ Transkription kommt nicht nach (%1): Texte erscheinen verspätet, "
                        "ein kleineres Modell in den Settings hilft")
                        .arg(sides.join(QStringLiteral(", ")));
        }
        _set_status(text);
        _set_indicator(no_caller_device_ || !lagging_sides_.empty() ? "orange" : "green");
        return;
    }
    QStringList parts;
    for (const auto& [channel, reason] : input_problems_)
        parts << QStringLiteral("%1 nicht verfügbar – %2").arg(side_name(channel), reason);
    _set_status(parts.join(QStringLiteral(" | ")) + QStringLiteral(". Bitte Gerät prüfen."));
    _set_indicator("red");
}

AudioServiceDual* TranscriptionWindow::audio_service() const { return calls_->service(); }

bool TranscriptionWindow::call_active() const { return calls_->active(); }

// ---- widgets ------------------------------------------------------------------------------------

void TranscriptionWindow::_build_widgets() {
    auto* central = new QWidget(this);
    root_layout_ = new QVBoxLayout(central);
    root_layout_->setContentsMargins(0, 0, 0, 0);
    root_layout_->setSpacing(0);
    root_layout_->addWidget(_build_header());

    chat_frame = new QScrollArea(central);
    chat_frame->setObjectName("chat_frame");
    chat_frame->setWidgetResizable(true);
    chat_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chat_frame->setFrameShape(QFrame::NoFrame);
    chat_content_ = new QWidget(chat_frame);
    chat_content_->setObjectName("chat_content");
    chat_layout_ = new QVBoxLayout(chat_content_);
    chat_layout_->setContentsMargins(0, 0, 0, 0);
    chat_layout_->setSpacing(0);
    chat_layout_->addStretch(1);
    chat_frame->setWidget(chat_content_);
    archive_set_chat_background(QString());

    auto* chat_holder = new QWidget(central);
    auto* chat_holder_layout = new QVBoxLayout(chat_holder);
    chat_holder_layout->setContentsMargins(10, 10, 10, 10);
    chat_holder_layout->addWidget(chat_frame);
    root_layout_->addWidget(chat_holder, 1);
    setCentralWidget(central);
}

QWidget* TranscriptionWindow::_build_header() {
    auto* header_frame = new QFrame(this);
    header_frame->setObjectName("header_frame");
    header_frame->setStyleSheet(
        QStringLiteral("QFrame#header_frame { background-color: #2b2b2b; border-radius: 6px; }"));
    auto* outer = new QHBoxLayout();
    auto* header = new QHBoxLayout(header_frame);
    header->setContentsMargins(0, 4, 0, 4);
    header->setSpacing(0);

    status_label = new QLabel(kWaiting, header_frame);
    status_label->setFont(arial(config_.gui.header_font_size));
    status_label->setContentsMargins(10, 0, 10, 0);
    header->addWidget(status_label);

    indicator_label = new QLabel(QStringLiteral("●"), header_frame);
    indicator_label->setFont(arial(20));
    indicator_label->setContentsMargins(5, 0, 5, 0);
    header->addWidget(indicator_label);
    _set_indicator("gray");
    header->addStretch(1);

    auto* buttons = new QWidget(header_frame);
    buttons->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto add_button = [&](QPushButton* b) {
        row->addSpacing(5);
        row->addWidget(b);
        row->addSpacing(5);
    };
    auto add_bar = [&] {
        row->addSpacing(10);
        row->addWidget(separator_bar(buttons));
        row->addSpacing(10);
    };
    auto text_button = [&](const QString& text, int width) {
        auto* b = new QPushButton(text, buttons);
        b->setFixedWidth(width);
        b->setFont(arial(11));
        return b;
    };

    speaker_button = new QPushButton(buttons);
    speaker_button->setFixedSize(40, 40);
    speaker_button->setFont(arial(20));
    connect(speaker_button, &QPushButton::clicked, this, &TranscriptionWindow::_toggle_speaker);
    add_button(speaker_button);
    _update_speaker_button();

    if (config_.gui.show_test_buttons) {
        start_test_button = text_button(QStringLiteral("▶ Start Test"), 100);
        ui::set_button_colours(start_test_button, "green", "darkgreen");
        connect(start_test_button, &QPushButton::clicked, this, &TranscriptionWindow::start_call);
        add_button(start_test_button);
        stop_test_button = text_button(QStringLiteral("⏹ Stop Test"), 100);
        ui::set_button_colours(stop_test_button, "red", "darkred");
        stop_test_button->setEnabled(false);
        connect(stop_test_button, &QPushButton::clicked, this, &TranscriptionWindow::end_call);
        add_button(stop_test_button);
        add_bar();
    }
    add_bar();
    clear_button = text_button(QStringLiteral("Clear"), 80);
    connect(clear_button, &QPushButton::clicked, this, &TranscriptionWindow::_clear_conversation);
    add_button(clear_button);
    load_button = text_button(QStringLiteral("Load"), 80);
    connect(load_button, &QPushButton::clicked, this, [this] { archive_->load_conversation(); });
    add_button(load_button);
    save_button = text_button(QStringLiteral("Save"), 80);
    connect(save_button, &QPushButton::clicked, this, [this] { archive_->save_conversation(); });
    add_button(save_button);
    settings_button = text_button(QStringLiteral("Settings"), 80);
    connect(settings_button, &QPushButton::clicked, this, &TranscriptionWindow::_open_settings);
    add_button(settings_button);
    header->addWidget(buttons);

    // 10 px margin on every side of the header frame.
    auto* holder = new QWidget(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(header_frame);
    holder->setLayout(outer);
    return holder;
}

void TranscriptionWindow::_set_status(const QString& text) { status_label->setText(text); }

void TranscriptionWindow::_set_indicator(const QString& colour) {
    indicator_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour(colour).name()));
    indicator_label->setProperty("dot_colour", colour);
}

QString TranscriptionWindow::indicator_colour() const {
    return indicator_label->property("dot_colour").toString();
}

void TranscriptionWindow::_set_test_buttons_idle(bool idle) {
    if (start_test_button) start_test_button->setEnabled(idle);
    if (stop_test_button) stop_test_button->setEnabled(!idle);
}

void TranscriptionWindow::_update_speaker_button() {
    if (speaker_enabled) {
        speaker_button->setText(QStringLiteral("🔊"));
        ui::set_button_colours(speaker_button, "green", "darkgreen");
    } else {
        speaker_button->setText(QStringLiteral("🔇"));
        ui::set_button_colours(speaker_button, "gray40", "gray50");
    }
}

BubbleLook TranscriptionWindow::_bubble_look() const {
    BubbleLook look;
    look.caller_color = q(config_.gui.caller_color);
    look.user_color = q(config_.gui.user_color);
    look.text_color = q(config_.gui.text_color);
    look.user_name = q(config_.gui.user_name);
    look.font_size = config_.gui.font_size;
    look.header_font_size = config_.gui.header_font_size;
    look.bubble_padding = config_.gui.bubble_padding;
    return look;
}

std::vector<ChatBubble*> TranscriptionWindow::bubbles() const {
    std::vector<ChatBubble*> result;
    for (int i = 0; i < chat_layout_->count(); ++i) {
        QWidget* row = chat_layout_->itemAt(i)->widget();
        if (!row) continue;
        if (auto* b = row->findChild<ChatBubble*>()) result.push_back(b);
    }
    return result;
}

// ---- messages -----------------------------------------------------------------------------------

void TranscriptionWindow::_on_transcription(const std::string& channel, const std::string& text) {
    _deliver_text(self_, channel, text);
}

// On a service thread: only the logger and the guarded pointer are used.
void TranscriptionWindow::_deliver_text(QPointer<TranscriptionWindow> window, const std::string& channel,
                                        const std::string& text) {
    log::Logger("main").info("Transkription [" + channel + "]: " + text);
    ui::post(0, [window, channel, text] {
        if (window) window->_add_message(channel, text);
    });
}

void TranscriptionWindow::_add_bubble_row(const QString& channel, const QString& text) {
    const bool is_caller = channel == QStringLiteral("caller");
    auto* row = new QWidget(chat_content_);
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    const int spacing = config_.gui.message_spacing;
    layout->setContentsMargins(20, spacing, 20, spacing);
    auto* bubble = new ChatBubble(text, is_caller, _bubble_look(), row);
    if (is_caller) {
        layout->addWidget(bubble, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
    } else {
        layout->addStretch(1);
        layout->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignTop);
    }
    // Rows go above the trailing stretch, so the conversation starts at the top.
    chat_layout_->insertWidget(chat_layout_->count() - 1, row);
}

void TranscriptionWindow::_add_message(const std::string& channel, const std::string& text) {
    messages.push_back(MessageRecord{channel, text, iso_time_now(), nullptr});
    _add_bubble_row(q(channel), q(text));
    QPointer<TranscriptionWindow> self = self_;
    ui::post(100, [self] {
        if (!self) return;
        self->chat_content_->adjustSize();
        self->chat_frame->verticalScrollBar()->setValue(self->chat_frame->verticalScrollBar()->maximum());
    });
}

void TranscriptionWindow::_clear_conversation() {
    if (messages.empty()) return;
    if (!ui::Dialogs::question(this, QStringLiteral("Verlauf löschen"),
                               QStringLiteral("Möchten Sie den Gesprächsverlauf wirklich löschen?")))
        return;
    _clear_conversation_internal();
}

void TranscriptionWindow::_clear_conversation_internal() {
    while (chat_layout_->count() > 1) {
        QLayoutItem* item = chat_layout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    messages.clear();
    conversation_start_time.reset();
    if (!is_listening) {
        _set_status(kWaiting);
        _set_indicator("gray");
    }
    log_.info("🧹 Gesprächsverlauf gelöscht");
}

// ---- ArchiveHost ----------------------------------------------------------------------------------

QString TranscriptionWindow::archive_save_dir() const {
    return q(platform::path_to_utf8(config_.audio.save_dir.get()));
}

void TranscriptionWindow::archive_add_bubble(const MessageRecord& record) {
    _add_bubble_row(q(record.channel), q(record.text));
}

void TranscriptionWindow::archive_set_status(const QString& text, const QString& dot_colour) {
    _set_status(text);
    _set_indicator(dot_colour);
}

void TranscriptionWindow::archive_set_chat_background(const QString& colour) {
    const QString c = ui::named_colour(colour.isEmpty() ? q(config_.gui.bg_color) : colour).name();
    chat_frame->setStyleSheet(
        QStringLiteral("QScrollArea#chat_frame, QWidget#chat_content { background-color: %1; }"
                       "QScrollArea#chat_frame { border-radius: 6px; }")
            .arg(c));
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
    _clear_conversation_internal();
    conversation_start_time = QDateTime::currentDateTime();
    _set_test_buttons_idle(false);
    load_button->setEnabled(false);
    // Every call start looks at the devices afresh: a side that failed before may work now.
    input_problems_.clear();
    input_boxes_shown_.clear();
    lagging_sides_.clear();
    no_caller_device_ = false;
    // A build behind a loading dialog when the model was not known to be ready.
    if (!audio_service() && !model_preloaded)
        progress_dialog_ = new LoadingDialog(this, q(config_.audio.whisper_model.get()));
    _set_status(
        QStringLiteral("Gespräch läuft (seit %1)").arg(conversation_start_time->toString("HH:mm:ss")));
    _set_indicator("green");
    calls_->start();
}

void TranscriptionWindow::end_call() {
    log_.info("📞 Gespräch beendet");
    calls_->end();
    _set_test_buttons_idle(true);
    load_button->setEnabled(true);
    if (conversation_start_time) {
        const qint64 ms = conversation_start_time->msecsTo(QDateTime::currentDateTime());
        _set_status(QStringLiteral("Gespräch beendet - Dauer: %1").arg(format_call_duration(ms)));
    } else {
        _set_status(QStringLiteral("Gespräch beendet"));
    }
    _set_indicator("gray");
}

void TranscriptionWindow::_toggle_speaker() {
    calls_->set_speaker(!speaker_enabled);
    config_.audio.enable_speaker_output = speaker_enabled.load();
    config_.save();
    _update_speaker_button();
    log_.info(speaker_enabled ? "Lautsprecher: AN" : "Lautsprecher: AUS");
}

// ---- model provisioning -------------------------------------------------------------------------

void TranscriptionWindow::_check_and_preload_model() {
    if (models_->check_and_preload()) return;
    const QString model = q(config_.audio.whisper_model.get());
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    preload_dialog_ = new LoadingDialog(this, model);
    preload_dialog_->update_main_text(QStringLiteral("Bereite Sprachmodell '%1' vor!").arg(model));
    preload_dialog_->update_status(kPreloadStatus);
}

void TranscriptionWindow::_reload_whisper_model(const std::string& model) {
    AudioServiceDual* service = audio_service();
    if (!service) return;
    bool pause_call = false;
    if (is_listening) {
        const bool yes = ui::Dialogs::question(
            this, QStringLiteral("Modell ändern"),
            QStringLiteral(
                "Das Modell wird zu '%1' gewechselt.\n\nDas aktive Gespräch muss dafür kurz pausiert "
                "werden.\n\nFortfahren?")
                .arg(q(model)),
            true);
        if (!yes) {
            config_.audio.whisper_model = service->transcription_model();
            config_.save();
            return;
        }
        pause_call = true;
    }
    progress_dialog_ = new LoadingDialog(this, q(model));
    progress_dialog_->update_main_text(QStringLiteral("Lade Modell '%1'...").arg(q(model)));
    progress_dialog_->update_status(
        QStringLiteral("Dies kann beim ersten Mal 1-3 Minuten dauern.\nBei bereits "
                       "heruntergeladenen Modellen nur wenige Sekunden."));
    models_->switch_to(model, pause_call);
}

// ---- visibility and end ---------------------------------------------------------------------------

void TranscriptionWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    _hide_to_tray();
}

void TranscriptionWindow::_hide_to_tray() {
    if (is_listening) {
        showMinimized();
        return;
    }
    log_.info("Verstecke Fenster im System Tray");
    hide_window();
}

void TranscriptionWindow::hide_window() { hide(); }

void TranscriptionWindow::_set_stays_on_top(bool on) {
    // On the native window, so the flag changes without the widget being hidden and re-created.
    if (QWindow* handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void TranscriptionWindow::_show_from_tray() {
    log_.info("Zeige Fenster aus System Tray");
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    _set_stays_on_top(true);
    activateWindow();
    QPointer<TranscriptionWindow> self = self_;
    ui::post(100, [self] {
        if (self) self->_set_stays_on_top(false);
    });
    ui::post(50, [self] {
        if (self) self->setWindowState((self->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    });
    platform::flash_window(this);
    log_.info("✓ Fenster sollte jetzt im Vordergrund sein oder blinken");
}

void TranscriptionWindow::_quit_application() {
    if (is_listening &&
        !ui::Dialogs::question(this, QStringLiteral("Gespräch aktiv"),
                               QStringLiteral("Ein Gespräch ist noch aktiv.\nMöchten Sie wirklich beenden?")))
        return;
    log_.info("Beende Anwendung...");
    shutdown_requested = true;
    calls_->stop();
    if (tray_icon) tray_icon->hide();
    quitting_ = true;
    emit quit_requested();
}

void TranscriptionWindow::_open_settings() {
    if (open_settings_hook) {
        open_settings_hook(*this);
        return;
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
    AudioServiceDual* service = audio_service();
    // An open pass-through stream stays on its device; the next opening uses the new one.
    if (service && is_listening) {
        service->caller_channel->enable_output = config_.audio.enable_speaker_output.get();
        service->caller_channel->set_output_device(config_.audio.output_device.get());
    }
    speaker_enabled = config_.audio.enable_speaker_output.get();
    _update_speaker_button();
    if (model_changed && service && new_model) {
        log_.info("🔄 Modell geändert: " + old_model.value_or("") + " → " + *new_model);
        _reload_whisper_model(*new_model);
    }
    log_.info("✓ Settings-Änderungen angewendet");
}

}  // namespace talmirone
