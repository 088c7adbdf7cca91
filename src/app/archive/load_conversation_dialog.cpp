#include "app/archive/load_conversation_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/archive/archive_fonts.h"
#include "app/archive/conversation_archive.h"
#include "app/archive/conversation_card.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "core/log.h"

namespace talmirone::archive {

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 600;

// The name a question and a confirmation use for a saved file: its start time, else its file name.
QString display_name(const QString& file_path) {
    try {
        const nlohmann::ordered_json content = ConversationArchive::read(file_path);
        if (const auto start = ConversationArchive::start_time_of(content))
            return start->format(QStringLiteral("dd.MM.yyyy HH:mm"));
    } catch (const ArchiveError&) {
    }
    return QFileInfo(file_path).fileName();
}

}  // namespace

LoadConversationDialog::LoadConversationDialog(QWidget* parent, const QString& folder)
    : QDialog(parent), conversations_dir(folder) {
    setWindowTitle(QStringLiteral("Gespräch laden"));
    setFixedSize(kWidth, kHeight);
    setWindowModality(Qt::ApplicationModal);
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() / 2 - kWidth / 2, area.y() + area.height() / 2 - kHeight / 2);
    }
    _create_widgets();
    _load_conversations();
}

void LoadConversationDialog::_create_widgets() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Gespeicherte Gespräche"), this);
    heading->setFont(arial(20, true));
    heading->setAlignment(Qt::AlignCenter);
    root->addSpacing(20);
    root->addWidget(heading);
    root->addSpacing(20);

    conversations_frame = new QScrollArea(this);
    conversations_frame->setWidgetResizable(true);
    conversations_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    conversations_frame->setFrameShape(QFrame::NoFrame);
    conversations_frame->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    conversations_frame->viewport()->setAutoFillBackground(false);
    list_widget_ = new QWidget(conversations_frame);
    list_widget_->setAutoFillBackground(false);
    list_widget_->setObjectName(QStringLiteral("conversation_list"));
    list_widget_->setStyleSheet(QStringLiteral("QWidget#conversation_list { background: transparent; }"));
    list_layout_ = new QVBoxLayout(list_widget_);
    list_layout_->setContentsMargins(5, 10, 5, 10);
    list_layout_->setSpacing(20);
    list_layout_->addStretch(1);
    conversations_frame->setWidget(list_widget_);
    auto* list_box = new QVBoxLayout;
    list_box->setContentsMargins(20, 10, 20, 10);
    list_box->addWidget(conversations_frame);
    root->addLayout(list_box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 15, 0, 15);
    buttons->setSpacing(20);
    buttons->addStretch(1);
    load_button_ = new QPushButton(QStringLiteral("Laden"), this);
    load_button_->setFont(arial(13, true));
    load_button_->setFixedSize(150, 40);
    buttons->addWidget(load_button_);
    cancel_button_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_button_->setFont(arial(13));
    cancel_button_->setFixedSize(150, 40);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    root->addLayout(buttons);
    for (QPushButton* b : {load_button_, cancel_button_}) {
        b->setAutoDefault(false);
        ui::set_button_colours(b, ui::kAccentBlue, ui::kAccentBlueHover);
    }

    connect(load_button_, &QPushButton::clicked, this, &LoadConversationDialog::load_selected);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

LocalTime LoadConversationDialog::extract_datetime(const QString& file_path) {
    const QFileInfo info(file_path);
    if (const auto from_name = time_from_file_name(info.completeBaseName())) return *from_name;
    return LocalTime::from_qdatetime(info.lastModified());
}

void LoadConversationDialog::_load_conversations() {
    const QDir dir(conversations_dir);
    QFileInfoList files;
    if (!conversations_dir.isEmpty() && dir.exists())
        files = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        empty_label_ = new QLabel(QStringLiteral("📭 Noch keine Gespräche gespeichert"), list_widget_);
        empty_label_->setFont(arial(14));
        empty_label_->setAlignment(Qt::AlignCenter);
        empty_label_->setContentsMargins(0, 50, 0, 50);
        empty_label_->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour("gray").name()));
        list_layout_->insertWidget(list_layout_->count() - 1, empty_label_);
        return;
    }

    std::vector<std::pair<qint64, QString>> ordered;
    ordered.reserve(files.size());
    for (const QFileInfo& info : files)
        ordered.emplace_back(extract_datetime(info.filePath()).wall_microseconds(), info.filePath());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    for (const auto& [sort_time, path] : ordered) {
        try {
            _create_conversation_card(path, ConversationArchive::read(path));
        } catch (const std::exception& e) {
            print_line("Fehler beim Laden von " + QDir::toNativeSeparators(path).toStdString() + ": " +
                       e.what());
        }
    }
}

void LoadConversationDialog::_create_conversation_card(const QString& file_path,
                                                       nlohmann::ordered_json content) {
    auto* card = new ConversationCard(file_path, std::move(content), list_widget_);
    list_layout_->insertWidget(list_layout_->count() - 1, card);
    connect(card, &ConversationCard::clicked, this, [this](ConversationCard* c) {
        selected_file = c->file_path();
        conversation_data = c->content();
        highlight_card(c);
    });
    connect(card, &ConversationCard::delete_requested, this, &LoadConversationDialog::delete_conversation);
}

std::vector<ConversationCard*> LoadConversationDialog::cards() const {
    std::vector<ConversationCard*> result;
    for (int i = 0; i < list_layout_->count(); ++i)
        if (auto* card = qobject_cast<ConversationCard*>(list_layout_->itemAt(i)->widget()))
            result.push_back(card);
    return result;
}

void LoadConversationDialog::highlight_card(ConversationCard* selected) {
    for (ConversationCard* card : cards()) card->set_selected(card == selected);
}

void LoadConversationDialog::delete_conversation(ConversationCard* card) {
    const QString path = card->file_path();
    const QString name = display_name(path);
    if (!ui::Dialogs::question(this, QStringLiteral("Gespräch löschen"),
                               QStringLiteral("Möchten Sie das Gespräch vom %1 wirklich löschen?\n\n"
                                              "Dieser Vorgang kann nicht rückgängig gemacht werden!")
                                   .arg(name),
                               true))
        return;
    QFile file(path);
    if (!file.remove()) {
        ui::Dialogs::critical(this, QStringLiteral("Fehler"),
                              QStringLiteral("Konnte Gespräch nicht löschen:\n%1").arg(file.errorString()));
        return;
    }
    if (card->is_selected() || (selected_file && *selected_file == path)) {
        selected_file.reset();
        conversation_data.reset();
    }
    list_layout_->removeWidget(card);
    card->hide();
    card->deleteLater();
    ui::Dialogs::information(this, QStringLiteral("Erfolg"),
                             QStringLiteral("Gespräch vom %1 wurde gelöscht.").arg(name));
}

void LoadConversationDialog::load_selected() {
    if (!selected_file || !conversation_data) {
        ui::Dialogs::information(this, QStringLiteral("Keine Auswahl"),
                                 QStringLiteral("Bitte wählen Sie erst ein Gespräch aus der Liste."));
        return;
    }
    loaded_ = true;
    accept();
}

std::pair<std::optional<nlohmann::ordered_json>, QString> LoadConversationDialog::get_conversation_data()
    const {
    if (!loaded_) return {std::nullopt, QString()};
    return {conversation_data, selected_file.value_or(QString())};
}

std::pair<std::optional<nlohmann::ordered_json>, QString> choose_conversation(QWidget* parent,
                                                                              const QString& folder) {
    LoadConversationDialog dialog(parent, folder);
    dialog.exec();
    return dialog.get_conversation_data();
}

}  // namespace talmirone::archive
