#include "app/archive/archive_mode.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/archive/archive_host.h"
#include "app/archive/archive_fonts.h"
#include "app/archive/conversation_archive.h"
#include "app/archive/conversation_card.h"
#include "app/archive/load_conversation_dialog.h"
#include "app/ui/dialogs.h"
#include "core/log.h"

namespace talmirone::archive {

namespace {

constexpr const char* kArchiveBackground = "#2a2a2a";
constexpr const char* kArchiveDot = "#856404";
constexpr int kBannerPreviewLimit = 50;

void log_info(const QString& text) { log::Logger("main").info(text.toStdString()); }

QString banner_date(const nlohmann::ordered_json& content) {
    const auto start = ConversationArchive::start_time_of(content);
    return start ? start->format(QStringLiteral("dd.MM.yyyy HH:mm")) : QStringLiteral("Unbekannt");
}

}  // namespace

ArchiveMode::ArchiveMode(ArchiveHost& host, QObject* parent) : QObject(parent), host_(host) {}

std::optional<LocalTime> ArchiveMode::_start_time_to_save() const {
    const std::optional<QDateTime>& start = host_.archive_start_time();
    if (!start) return std::nullopt;
    if (loaded_start_time_ && loaded_start_time_->to_qdatetime() == *start) return loaded_start_time_;
    return LocalTime::from_qdatetime(*start);
}

bool ArchiveMode::save_conversation() {
    QWidget* parent = host_.archive_parent_widget();
    const std::vector<MessageRecord>& records = host_.archive_messages();
    if (records.empty()) {
        ui::Dialogs::information(parent, QStringLiteral("Info"),
                                 QStringLiteral("Kein Gespräch zum Speichern vorhanden."));
        return false;
    }
    if (!ui::Dialogs::question(
            parent, QStringLiteral("Rechtlicher Hinweis"),
            QStringLiteral("Bitte beachten Sie:\n\nDas Speichern des Gesprächs erfordert die "
                           "Zustimmung aller Gesprächspartner.\n\nMöchten Sie fortfahren?"),
            true))
        return false;

    const QString folder = host_.archive_save_dir();
    if (!folder.isEmpty()) {
        // Only the folder itself: a missing parent means the setting points somewhere unusual, and
        // the dialog then lets the user pick another place.
        std::error_code ignored;
        std::filesystem::create_directory(to_path(folder), ignored);
    }
    const std::optional<LocalTime> start = _start_time_to_save();
    const QString proposed =
        default_file_name(start ? *start : LocalTime::from_qdatetime(QDateTime::currentDateTime()));
    const QString path = ui::Dialogs::save_file_name(
        parent, QStringLiteral("Gespräch speichern"), folder, proposed,
        QStringLiteral("JSON (*.json);;Text (*.txt);;Alle Dateien (*.*)"), QStringLiteral("json"));
    if (path.isEmpty()) return false;

    try {
        ConversationArchive::save(path, start, records);
    } catch (const std::exception& e) {
        ui::Dialogs::critical(
            parent, QStringLiteral("Fehler"),
            QStringLiteral("Konnte Gespräch nicht speichern:\n%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    host_.archive_conversation_saved();
    ui::Dialogs::information(parent, QStringLiteral("Erfolg"),
                             QStringLiteral("Gespräch gespeichert:\n%1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool ArchiveMode::save_automatically() {
    const std::vector<MessageRecord>& records = host_.archive_messages();
    if (records.empty()) return false;
    const QString folder = host_.archive_save_dir();
    std::error_code ignored;
    std::filesystem::create_directory(to_path(folder), ignored);
    const std::optional<LocalTime> start = _start_time_to_save();
    const QString path = QDir(folder).filePath(
        default_file_name(start ? *start : LocalTime::from_qdatetime(QDateTime::currentDateTime())));
    try {
        ConversationArchive::save(path, start, records);
    } catch (const std::exception& e) {
        ui::Dialogs::critical(
            host_.archive_parent_widget(), QStringLiteral("Fehler"),
            QStringLiteral("Das Gespräch konnte nicht automatisch gespeichert werden:\n%1\n\n"
                           "Es bleibt im Fenster; bitte speichern Sie es mit \"Save\".")
                .arg(QString::fromUtf8(e.what())));
        return false;
    }
    host_.archive_conversation_saved();
    log_info(QStringLiteral("💾 Gespräch automatisch gespeichert: %1").arg(QFileInfo(path).fileName()));
    return true;
}

void ArchiveMode::load_conversation() {
    const auto [content, path] = choose_conversation(host_.archive_parent_widget(), host_.archive_save_dir());
    if (!content) return;
    if (!host_.archive_may_discard()) return;
    show_loaded_conversation(*content, path);
}

void ArchiveMode::show_loaded_conversation(const nlohmann::ordered_json& content, const QString& path) {
    host_.archive_clear_conversation();
    loaded_start_time_.reset();
    shown_ = 0;
    more_button_ = nullptr;
    try {
        const nlohmann::ordered_json& messages = ConversationArchive::messages_of(content);
        if (!messages.is_array()) throw ArchiveError("\"messages\" ist keine Liste");
        if (ConversationArchive::has_start_time(content)) {
            loaded_start_time_ = ConversationArchive::start_time_of(content);
            if (loaded_start_time_) host_.archive_start_time() = loaded_start_time_->to_qdatetime();
        }
        host_.archive_messages().reserve(messages.size());
        try {
            for (const auto& element : messages)
                host_.archive_messages().push_back(ConversationArchive::record_from_json(element));
        } catch (...) {
            _show_next_bubbles();
            throw;
        }
        _show_next_bubbles();
    } catch (const std::exception& e) {
        // Like an error escaping an event handler: reported on standard error (the log file of the
        // installed program); the records before the faulty one stay shown.
        print_error_line("Fehler beim Laden des Gesprächs " + QDir::toNativeSeparators(path).toStdString() +
                         ": " + e.what());
        // A banner left from an earlier load would describe another conversation now.
        if (banner_container_) {
            _remove_banner();
            host_.archive_set_chat_background(QString());
        }
        host_.archive_conversation_saved();
        return;
    }
    // Records read from a file lose nothing when they go.
    host_.archive_conversation_saved();
    enter_archive_mode(content, path);
    log_info(QStringLiteral("📂 Gespräch geladen: %1").arg(QFileInfo(path).fileName()));
}

void ArchiveMode::_show_next_bubbles() {
    if (more_button_) {
        more_button_->hide();
        more_button_->deleteLater();  // it may be the sender of the running click
        more_button_ = nullptr;
    }
    const std::vector<MessageRecord>& records = host_.archive_messages();
    const std::size_t end = std::min(records.size(), shown_ + kBubblesPerStep);
    for (; shown_ < end; ++shown_) host_.archive_add_bubble(records[shown_]);
    if (shown_ >= records.size()) return;

    const std::size_t left = records.size() - shown_;
    auto* more = new QPushButton(QStringLiteral("⬇️ Weitere %1 Nachrichten anzeigen (noch %2 von %3)")
                                     .arg(std::min(left, kBubblesPerStep))
                                     .arg(left)
                                     .arg(records.size()));
    more->setObjectName(QStringLiteral("archive_more"));
    more->setFont(arial(11));
    more->setCursor(Qt::PointingHandCursor);
    more->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #4a3f1a; color: #ffc107; border: none; border-radius: 8px;"
        " padding: 8px; margin: 8px 20px; }"
        "QPushButton:hover { background-color: #5a4f2a; }"));
    // Clearing the chat (a call start, "Clear", closing the archive) removes this row with the bubbles.
    connect(more, &QPushButton::clicked, this, &ArchiveMode::_show_next_bubbles);
    more_button_ = more;
    host_.archive_add_row(more);
}

void ArchiveMode::enter_archive_mode(const nlohmann::ordered_json& content, const QString& path) {
    host_.archive_set_chat_background(kArchiveBackground);

    const QString date = banner_date(content);
    const nlohmann::ordered_json messages = ConversationArchive::messages_of(content);
    const int count = messages.is_array() ? static_cast<int>(messages.size()) : 0;
    QString preview;
    if (count > 0 && messages.front().is_object()) {
        const auto text = messages.front().find("text");
        if (text != messages.front().end())
            preview = shorten(QString::fromStdString(ConversationArchive::display_text(*text)),
                              kBannerPreviewLimit);
    }

    _remove_banner();

    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("archive_banner_container"));
    container->setAttribute(Qt::WA_TranslucentBackground);
    auto* container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(10, 5, 10, 0);

    auto* banner = new QFrame(container);
    banner->setObjectName(QStringLiteral("archive_info_banner"));
    banner->setStyleSheet(
        QStringLiteral("QFrame#archive_info_banner { background-color: #4a3f1a; border-radius: 8px; }"));
    container_layout->addWidget(banner);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(0);

    auto* left = new QWidget(banner);
    left->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(15, 10, 15, 10);
    column->setSpacing(0);
    auto* title = new QLabel(
        QStringLiteral("📂 Gespeichertes Gespräch vom %1 • %2 Nachrichten").arg(date).arg(count), left);
    title->setObjectName(QStringLiteral("archive_title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(arial(12, true));
    title->setStyleSheet(QStringLiteral("color: #ffc107; background: transparent;"));
    column->addWidget(title, 0, Qt::AlignLeft);
    if (!preview.isEmpty()) {
        auto* preview_label = new QLabel(QStringLiteral("\"%1\"").arg(preview), left);
        preview_label->setObjectName(QStringLiteral("archive_preview"));
        preview_label->setTextFormat(Qt::PlainText);
        preview_label->setFont(arial(10, false, true));
        preview_label->setStyleSheet(QStringLiteral("color: #dda520; background: transparent;"));
        preview_label->setContentsMargins(0, 3, 0, 0);
        column->addWidget(preview_label, 0, Qt::AlignLeft);
    }
    row->addWidget(left, 1);

    auto* close = new QPushButton(QStringLiteral("❌"), banner);
    close->setObjectName(QStringLiteral("archive_close"));
    close->setFixedSize(30, 30);
    close->setFont(arial(16));
    close->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 6px; }"
                       "QPushButton:hover { background-color: #3a2f0a; }"));
    connect(close, &QPushButton::clicked, this, &ArchiveMode::exit_archive_mode);
    row->addWidget(close, 0, Qt::AlignVCenter);

    banner_container_ = container;
    banner_ = banner;
    host_.archive_insert_banner(container);
    host_.archive_set_status(QStringLiteral("Archiv: Gespräch vom %1").arg(date), kArchiveDot);
}

void ArchiveMode::exit_archive_mode() {
    if (!ui::Dialogs::question(host_.archive_parent_widget(), QStringLiteral("Archiv schließen"),
                               QStringLiteral("Möchten Sie das geladene Gespräch schließen?")))
        return;
    _remove_banner();
    host_.archive_set_chat_background(QString());
    host_.archive_clear_conversation();
    loaded_start_time_.reset();
    log_info(QStringLiteral("🗑️ Archiv-Modus beendet"));
}

void ArchiveMode::_remove_banner() {
    // The close button inside the banner may be the sender of the running signal: hide now,
    // delete once control is back in the event loop.
    if (banner_container_) {
        banner_container_->hide();
        banner_container_->deleteLater();
    }
    banner_container_ = nullptr;
    banner_ = nullptr;
}

}  // namespace talmirone::archive
