#pragma once
// LoadConversationDialog: the browser of saved conversations. Lists the "*.json" files directly in
// `conversations_dir` as cards, newest first (date in the file name, else the file's modification
// time), lets the user select one and load it, or delete a file after a question. The list is built
// once, when the dialog is made.
//
// Threads: GUI thread only. The caller runs it with exec() (modal for the whole application) and
// then takes the choice with get_conversation_data(). "Abbrechen" and the title-bar close hand back
// nothing, whatever card was selected.
#include <QDialog>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "app/archive/archive_time.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;
class QPushButton;

namespace talmirone::archive {

class ConversationCard;

class LoadConversationDialog : public QDialog {
    Q_OBJECT
public:
    LoadConversationDialog(QWidget* parent, const QString& conversations_dir);

    // After the dialog has closed: the content of the chosen file and its path; the content is
    // absent unless the dialog was closed with "Laden" and a selection.
    std::pair<std::optional<nlohmann::ordered_json>, QString> get_conversation_data() const;

    // The sort time of a file: the date in its name, else its last modification (local time).
    static LocalTime extract_datetime(const QString& file_path);

    QString conversations_dir;
    std::optional<QString> selected_file;
    std::optional<nlohmann::ordered_json> conversation_data;
    QScrollArea* conversations_frame = nullptr;

    // For callers and tests: the cards in list order, the empty-folder label, the two buttons.
    std::vector<ConversationCard*> cards() const;
    QLabel* empty_label() const { return empty_label_; }
    QPushButton* load_button() const { return load_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    void load_selected();
    void delete_conversation(ConversationCard* card);
    void highlight_card(ConversationCard* card);

private:
    void _create_widgets();
    void _load_conversations();
    void _create_conversation_card(const QString& file_path, nlohmann::ordered_json content);

    QWidget* list_widget_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    bool loaded_ = false;  // closed through "Laden" with a selection
};

// Runs the browser modally on `folder` and returns its choice (content absent when nothing chosen).
std::pair<std::optional<nlohmann::ordered_json>, QString> choose_conversation(QWidget* parent,
                                                                              const QString& folder);

}  // namespace talmirone::archive
