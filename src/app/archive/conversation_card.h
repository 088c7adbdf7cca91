#pragma once
// ConversationCard: one saved conversation in the browser's list: date and time, number of
// messages, duration, the beginning of the first message, and a delete button. A left click on
// the card's content selects it; the card colours itself for normal, hovered and selected.
// GUI thread only.
#include <QFrame>
#include <QString>
#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;

namespace talmirone::archive {

// What a card shows, worked out from a file's content and name.
struct CardSummary {
    QString date;      // "17.05.2025" or "Unbekannt"
    QString time;      // "14:03" or empty
    int count = 0;     // records in "messages"
    QString duration;  // "12:05 Min." or "Unbekannt"
    QString preview;   // first record's text, cut after 80 characters with "..."

    static CardSummary of(const nlohmann::ordered_json& content, const QString& file_name);
};

// The first `limit` characters of `text` followed by "..." when it is longer.
QString shorten(const QString& text, int limit);

class ConversationCard : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* kNormalColour = "#2b2b2b";
    static constexpr const char* kHoverColour = "#3b3b3b";
    static constexpr const char* kSelectedColour = "#1e5a8f";

    ConversationCard(const QString& file_path, nlohmann::ordered_json content, QWidget* parent = nullptr);

    const QString& file_path() const { return file_path_; }
    const nlohmann::ordered_json& content() const { return content_; }
    const CardSummary& summary() const { return summary_; }

    // Normal or selected colour (the browser keeps one card selected at most).
    void set_selected(bool selected);
    bool is_selected() const { return selected_; }
    QString colour() const { return colour_; }

    QWidget* content_part() const { return content_part_; }
    QLabel* date_label() const { return date_label_; }
    QLabel* count_label() const { return count_label_; }
    QLabel* preview_label() const { return preview_label_; }
    QPushButton* delete_button() const { return delete_button_; }

signals:
    void clicked(ConversationCard* card);
    void delete_requested(ConversationCard* card);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _set_colour(const QString& colour);

    QString file_path_;
    nlohmann::ordered_json content_;
    CardSummary summary_;
    bool selected_ = false;
    QString colour_;
    QWidget* content_part_ = nullptr;
    QLabel* date_label_ = nullptr;
    QLabel* count_label_ = nullptr;
    QLabel* preview_label_ = nullptr;
    QPushButton* delete_button_ = nullptr;
};

}  // namespace talmirone::archive
