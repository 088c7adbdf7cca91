#pragma once
// ChatBubble: one chat message in the main window, a rounded frame in the caller's or the user's
// colour with the speaker's name above the text. The text colour is the configured one where it is
// readable on the bubble (4.5:1), else black or white; an unusable bubble colour falls back to that
// side's default alone. A draft's provisional text is drawn lighter and in italics until the final
// text replaces it in the same bubble. GUI thread only.
#include <QFrame>

class QLabel;

namespace talmirone {

// What a bubble takes from the display settings.
struct BubbleLook {
    QString caller_color = "#3b82f6";
    QString user_color = "#10b981";
    QString text_color = "#ffffff";
    QString user_name = "Ich";
    int font_size = 16;
    int header_font_size = 12;
    int bubble_padding = 10;
};

class ChatBubble : public QFrame {
    Q_OBJECT
public:
    // Text wraps at this width in pixels.
    static constexpr int kWrapWidth = 500;

    ChatBubble(const QString& text, bool is_caller, const BubbleLook& look, QWidget* parent = nullptr);

    // Colours, fonts and padding anew (after the settings changed); the text stays.
    void apply_look(const BubbleLook& look);
    // New text in the same bubble; provisional text (a draft of words still being spoken) is shown
    // lighter and in italics, a final one as usual.
    void set_text(const QString& text, bool provisional);
    bool provisional() const { return provisional_; }
    // The colours in use.
    QColor fill_colour() const { return fill_; }
    QColor text_colour() const { return text_; }

    bool is_caller() const { return is_caller_; }
    QLabel* speaker_label() const { return speaker_label_; }
    QLabel* text_label() const { return text_label_; }

private:
    void _apply_text_style();

    bool is_caller_;
    bool provisional_ = false;
    int padding_ = 10;
    QLabel* speaker_label_;
    QLabel* text_label_;
    QColor fill_;
    QColor text_;
};

}  // namespace talmirone
