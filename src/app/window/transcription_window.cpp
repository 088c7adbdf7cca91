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
#include "app/window/service_holder.h"
#include "app/window/startup_check.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/iso_time.h"
#include "engine/audio_service_dual.h"
#include "engine/errors.h"
#include "hub/hub_client.h"
#include "platform/paths.h"
#include "platform/window_flash.h"

namespace talmirone {

namespace {
constexpr const char* kTitle = "Talmirone - Live Call Transcription";
constexpr const char* kWaiting = "Bereit - Warte auf Anruf...";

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

// The error and a second line with the error's kind, as the log's two error lines.
void log_failure(const log::Logger& log, const std::string& first_line, const std::exception& e) {
    log.error(first_line);
    log.error("Fehlerdetails: " + exception_summary(e));
}

std::string service_error_text(const std::string& message) {
    return "Konnte Audio-Service nicht starten:\n\n" + message +
           "\n\nMögliche Ursachen:\n• Audio-Geräte sind nicht verfügbar\n• Falsche Device-IDs in Settings\n"
           "• Audio-Treiber-Problem\n• Device wird von anderem Programm verwendet\n\nBitte prüfen Sie die "
           "Settings oder führen Sie\n'" +
           std::string(TranscriptionWindow::kDeviceCheckTool) + "' aus.";
}

std::string config_error_text(const std::string& message) {
    return "Audio-Geräte sind nicht korrekt konfiguriert:\n\n" + message +
           "\n\nBitte öffnen Sie die Settings und wählen Sie die Audio-Geräte aus.\n\nTipp: Führen Sie '" +
           std::string(TranscriptionWindow::kDeviceCheckTool) +
           "' aus um die verfügbaren\nGeräte zu sehen und die Konfiguration zu prüfen.";
}

// Fetch progress for a loading dialog, posted to the GUI thread at most five times a second.
FetchProgress progress_to(std::function<QPointer<LoadingDialog>()> dialog, QString prefix) {
    auto last = std::make_shared<std::atomic<std::int64_t>>(0);
    return [dialog = std::move(dialog), prefix = std::move(prefix), last](std::uint64_t done, std::uint64_t total) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        if (done != total && now - last->load() < 200) return;
        last->store(now);
        const QString text = prefix + QStringLiteral("Download: ") + q(hub::format_progress(done, total));
        ui::post(0, [dialog, text] {
            if (QPointer<LoadingDialog> d = dialog()) d->update_status(text);
        });
    };
}
// The service's delivery on a service thread: only the logger and the guarded pointer are used.
void deliver_text(QPointer<TranscriptionWindow> window, const std::string& channel, const std::string& text) {
    log::Logger("main").info("Transkription [" + channel + "]: " + text);
    ui::post(0, [window, channel, text] {
        if (window) window->_add_message(channel, text);
    });
}
}  // namespace

// State that background threads share with the window; they keep it alive, not the window.
struct TranscriptionWindow::Shared {
    explicit Shared(ServiceHolder::Factory factory) : holder(std::move(factory)) {}
    ServiceHolder holder;
    std::atomic<bool> is_listening{false};
    std::atomic<bool> model_preloaded{false};
    std::atomic<bool> speaker_enabled{false};
    // Counts call starts and ends; a call-start thread starts capture only for its own call.
    std::uint64_t call_generation = 0;  // guarded by capture_mutex
    std::mutex capture_mutex;
};

QString format_call_duration(qint64 milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TranscriptionWindow::TranscriptionWindow(Config& cfg, QWidget* parent)
    : QMainWindow(parent),
      shared_(_make_shared(cfg, this)),
      is_listening(shared_->is_listening),
      model_preloaded(shared_->model_preloaded),
      speaker_enabled(shared_->speaker_enabled),
      config_(cfg),
      log_("main"),
      self_(this) {
    ui::apply_dark_look();
    setWindowTitle(kTitle);
    resize(config_.gui.window_width, config_.gui.window_height);
    speaker_enabled = config_.audio.enable_speaker_output;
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

std::shared_ptr<TranscriptionWindow::Shared> TranscriptionWindow::_make_shared(Config& cfg, TranscriptionWindow* window) {
    QPointer<TranscriptionWindow> self(window);
    auto factory = [&cfg, self] {
        ServiceParts parts;
        // A build behind a loading dialog shows the fetch's progress there.
        parts.load_model = fetching_model_loader(progress_to(
            [self]() -> QPointer<LoadingDialog> { return self ? self->progress_dialog_ : nullptr; }, QString()));
        return std::make_unique<AudioServiceDual>(
            cfg, [self](const std::string& channel, const std::string& text) { deliver_text(self, channel, text); },
            std::move(parts));
    };
    return std::make_shared<Shared>(std::move(factory));
}

AudioServiceDual* TranscriptionWindow::audio_service() const { return shared_->holder.get(); }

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
    header_frame->setStyleSheet(QStringLiteral("QFrame#header_frame { background-color: #2b2b2b; border-radius: 6px; }"));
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

QString TranscriptionWindow::indicator_colour() const { return indicator_label->property("dot_colour").toString(); }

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
    deliver_text(self_, channel, text);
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
    QTimer::singleShot(100, this, [this] {
        chat_content_->adjustSize();
        chat_frame->verticalScrollBar()->setValue(chat_frame->verticalScrollBar()->maximum());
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
    chat_frame->setStyleSheet(QStringLiteral("QScrollArea#chat_frame, QWidget#chat_content { background-color: %1; }"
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

void TranscriptionWindow::_preinitialize_audio_service() {
    if (audio_service()) return;
    if (!model_preloaded) {
        QPointer<TranscriptionWindow> self = self_;
        ui::post(1000, [self] {
            if (self) self->_preinitialize_audio_service();
        });
        return;
    }
    // A build already on its way (a call start's) will give the service; one build at a time.
    if (shared_->holder.building() || preinit_started_) return;
    preinit_started_ = true;
    log_.info("🚀 Vorinitialisiere Audio-Service...");
    std::thread([shared = shared_, log = log_] {
        try {
            bool built = false;
            shared->holder.ensure(&built);
            log.info("✓ Audio-Service bereit (noch nicht gestartet)");
        } catch (const InvalidConfigError& e) {
            log.error(std::string("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen (Config): ") + e.what());
        } catch (const std::exception& e) {
            log_failure(log, std::string("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen: ") + e.what(), e);
        }
    }).detach();
}

void TranscriptionWindow::_start_capture(AudioServiceDual& service) {
    service.caller_channel->enable_output = speaker_enabled.load();
    service.caller_channel->output_device_index = config_.audio.output_device.get();
    service.start_listening();
    is_listening = true;
}

void TranscriptionWindow::start_call() {
    log_.info("📞 Gespräch gestartet - beginne Transkription");
    _clear_conversation_internal();
    conversation_start_time = QDateTime::currentDateTime();
    _set_status(QStringLiteral("Gespräch läuft (seit %1)").arg(conversation_start_time->toString("HH:mm:ss")));
    _set_indicator("green");
    _set_test_buttons_idle(false);
    load_button->setEnabled(false);
    call_active_ = true;

    if (AudioServiceDual* service = audio_service()) {
        log_.info("⚡ Audio-Service bereits bereit - starte sofort!");
        try {
            std::lock_guard lock(shared_->capture_mutex);
            ++shared_->call_generation;
            _start_capture(*service);
            log_.info("✓ Transkription aktiv");
        } catch (const std::exception& e) {
            log_failure(log_, std::string("Fehler beim Starten: ") + e.what(), e);
            ui::Dialogs::critical(this, QStringLiteral("Fehler"),
                                  QStringLiteral("Konnte Audio-Service nicht starten:\n\n%1\n\nMögliche Ursachen:\n"
                                                 "• Audio-Geräte sind nicht verfügbar\n• Falsche Device-IDs in "
                                                 "Settings\n• Audio-Treiber-Problem\n\nBitte prüfen Sie die Settings.")
                                      .arg(q(e.what())));
            _set_test_buttons_idle(true);
        }
        return;
    }
    _start_service_thread();
}

// Call start without a service: build it (or wait for the build that runs) and start capture on a
// background thread, behind a loading dialog when the model was not known to be ready.
void TranscriptionWindow::_start_service_thread() {
    QPointer<LoadingDialog> dialog;
    if (!model_preloaded) {
        dialog = new LoadingDialog(this, q(config_.audio.whisper_model.get()));
        progress_dialog_ = dialog;
    }
    std::uint64_t generation;
    {
        std::lock_guard lock(shared_->capture_mutex);
        generation = ++shared_->call_generation;
    }
    const std::optional<int> output_device = config_.audio.output_device.get();
    QPointer<TranscriptionWindow> self = self_;
    std::thread([shared = shared_, log = log_, self, dialog, generation, output_device] {
        auto post_dialog = [dialog](std::function<void(LoadingDialog&)> fn) {
            ui::post(0, [dialog, fn = std::move(fn)] {
                if (dialog) fn(*dialog);
            });
        };
        auto post_failure = [self, post_dialog](QString title, QString text) {
            post_dialog([](LoadingDialog& d) { d.close_dialog(); });
            ui::post(0, [self, title, text] {
                if (self) ui::Dialogs::critical(self, title, text);
            });
            ui::post(0, [self] {
                if (self) self->_set_test_buttons_idle(true);
            });
        };
        log.info("Initialisiere Audio-Service...");
        post_dialog([](LoadingDialog& d) {
            d.update_status(QStringLiteral("Lade KI-Modell... Dies kann beim ersten Start länger dauern."));
        });
        try {
            // Never load the model a second time beside the start-up load: wait for it.
            shared->holder.wait_for_startup_load();
            AudioServiceDual* service = shared->holder.ensure();
            service->caller_channel->enable_output = shared->speaker_enabled.load();
            service->caller_channel->output_device_index = output_device;
            log.info("Starte Listening...");
            post_dialog([](LoadingDialog& d) {
                d.update_main_text(QStringLiteral("Starte Audio-Aufnahme..."));
                d.update_status(QStringLiteral("Fast fertig!"));
            });
            {
                std::lock_guard lock(shared->capture_mutex);
                if (shared->call_generation != generation) {
                    // The call ended (or another began) while the service was built.
                    log.info("Gespräch wurde inzwischen beendet - Aufnahme wird nicht gestartet");
                } else {
                    service->start_listening();
                    shared->is_listening = true;
                    log.info("✓ Transkription aktiv");
                }
            }
            post_dialog([](LoadingDialog& d) { d.close_dialog(); });
        } catch (const InvalidConfigError& e) {
            const std::string message = *e.what() ? e.what() : "Unbekannter Konfigurationsfehler";
            log.error("Konfigurations-Fehler: " + message);
            post_failure(QStringLiteral("Konfigurationsfehler"), q(config_error_text(message)));
        } catch (const std::exception& e) {
            const std::string message = *e.what() ? e.what() : "Unbekannter Fehler (keine Error-Message)";
            log_failure(log, "Fehler beim Initialisieren: " + message, e);
            post_failure(QStringLiteral("Fehler"), q(service_error_text(message)));
        }
    }).detach();
}

void TranscriptionWindow::_stop_capture() {
    std::lock_guard lock(shared_->capture_mutex);
    ++shared_->call_generation;  // a call-start thread still building must not start capture now
    AudioServiceDual* service = audio_service();
    if (service && is_listening) {
        service->stop_listening();
        is_listening = false;
    }
}

void TranscriptionWindow::end_call() {
    log_.info("📞 Gespräch beendet");
    _stop_capture();
    call_active_ = false;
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
    speaker_enabled = !speaker_enabled;
    AudioServiceDual* service = audio_service();
    if (service && is_listening) service->enable_speaker_output(speaker_enabled);
    config_.audio.enable_speaker_output = speaker_enabled.load();
    config_.save();
    _update_speaker_button();
    log_.info(speaker_enabled ? "Lautsprecher: AN" : "Lautsprecher: AUS");
}

// ---- model provisioning -------------------------------------------------------------------------

void TranscriptionWindow::_check_and_preload_model() {
    const std::string model = config_.audio.whisper_model;
    if (check_whisper_model_exists(model)) {
        log_.info("Whisper-Modell '" + model + "' ist bereits verfügbar");
        model_preloaded = true;
        return;
    }
    log_.info("Whisper-Modell '" + model + "' wird beim ersten Start heruntergeladen");
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    const QString status = QStringLiteral(
        "Dies geschieht einmalig und kann einige Minuten dauern.\nKünftig wird die Anwendung sofort starten.");
    QPointer<LoadingDialog> dialog = new LoadingDialog(this, q(model));
    dialog->update_main_text(QStringLiteral("Bereite Sprachmodell '%1' vor!").arg(q(model)));
    dialog->update_status(status);

    shared_->holder.begin_startup_load();
    QPointer<TranscriptionWindow> self = self_;
    auto on_complete = [shared = shared_, log = log_, self, dialog](bool ok) {
        ui::post(0, [dialog] {
            if (dialog) dialog->close_dialog();
        });
        if (ok) {
            shared->model_preloaded = true;
            log.info("✓ Modell erfolgreich vorgeladen");
        } else {
            log.warning("⚠ Modell-Vorladung fehlgeschlagen - wird beim ersten Anruf geladen");
        }
        shared->holder.end_startup_load();
        // Back to the tray, unless a call started meanwhile.
        ui::post(500, [self] {
            if (self && !self->call_active()) self->hide_window();
        });
    };
    preload_whisper_model(model, on_complete, progress_to([dialog] { return dialog; }, status + "\n")).detach();
}

void TranscriptionWindow::_reload_whisper_model(const std::string& model) {
    AudioServiceDual* service = audio_service();
    if (!service) return;
    bool was_listening = false;
    if (is_listening) {
        const bool yes = ui::Dialogs::question(
            this, QStringLiteral("Modell ändern"),
            QStringLiteral("Das Modell wird zu '%1' gewechselt.\n\nDas aktive Gespräch muss dafür kurz pausiert "
                           "werden.\n\nFortfahren?")
                .arg(q(model)),
            true);
        if (!yes) {
            config_.audio.whisper_model = service->transcription_model();
            config_.save();
            return;
        }
        service->stop_listening();
        was_listening = true;
    }
    QPointer<LoadingDialog> dialog = new LoadingDialog(this, q(model));
    dialog->update_main_text(QStringLiteral("Lade Modell '%1'...").arg(q(model)));
    dialog->update_status(QStringLiteral("Dies kann beim ersten Mal 1-3 Minuten dauern.\nBei bereits "
                                         "heruntergeladenen Modellen nur wenige Sekunden."));
    progress_dialog_ = dialog;

    QPointer<TranscriptionWindow> self = self_;
    std::thread([shared = shared_, log = log_, self, dialog, model, was_listening, service] {
        // Capture comes back only while the call that was paused still runs.
        auto resume = [shared, log, self, service] {
            if (!self || !self->call_active() || !shared->is_listening) return;
            service->start_listening();
            log.info("▶ Transkription fortgesetzt");
        };
        auto close = [dialog] {
            if (dialog) dialog->close_dialog();
        };
        log.info("🔄 Lade Whisper-Modell '" + model + "'...");
        std::string error;
        std::string kind = "reload_model";
        try {
            if (!service->reload_model(model)) error = "Das Laden des Modells ist fehlgeschlagen (reload_model meldete einen Fehler).";
        } catch (const std::exception& e) {
            error = e.what();
            kind = exception_type_name(e);
        }
        if (error.empty()) {
            log.info("✅ Modell '" + model + "' erfolgreich geladen");
            ui::post(0, close);
            if (was_listening) ui::post(100, resume);
            ui::post(200, [self, model] {
                if (self)
                    ui::Dialogs::information(self, QStringLiteral("Erfolg"),
                                             QStringLiteral("Modell '%1' wurde erfolgreich geladen! ✅").arg(q(model)));
            });
        } else {
            log.error("❌ Fehler beim Modell-Laden: " + error);
            log.error("Fehlerdetails: " + kind + ": " + error);
            ui::post(0, close);
            ui::post(100, [self, model, error] {
                if (self)
                    ui::Dialogs::critical(self, QStringLiteral("Fehler"),
                                          QStringLiteral("Konnte Modell '%1' nicht laden:\n\n%2\n\nDas alte Modell "
                                                         "bleibt aktiv.")
                                              .arg(q(model), q(error)));
            });
            if (was_listening) ui::post(100, resume);
        }
    }).detach();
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
    if (is_listening && !ui::Dialogs::question(this, QStringLiteral("Gespräch aktiv"),
                                               QStringLiteral("Ein Gespräch ist noch aktiv.\nMöchten Sie wirklich beenden?")))
        return;
    log_.info("Beende Anwendung...");
    shutdown_requested = true;
    _stop_capture();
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
    new settings::SettingsDialog(this, config_, [self](bool model_changed, const std::string& old_model,
                                                       const std::string& new_model) {
        if (self) self->_apply_settings_changes(model_changed, old_model, new_model);
    });
}

void TranscriptionWindow::_apply_settings_changes(bool model_changed, const std::optional<std::string>& old_model,
                                                  const std::optional<std::string>& new_model) {
    log_.info("Wende Settings-Änderungen an...");
    archive_set_chat_background(QString());
    AudioServiceDual* service = audio_service();
    // An open pass-through stream stays on its device; the next opening uses the new one.
    if (service && is_listening) {
        service->caller_channel->enable_output = config_.audio.enable_speaker_output.get();
        service->caller_channel->output_device_index = config_.audio.output_device.get();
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
