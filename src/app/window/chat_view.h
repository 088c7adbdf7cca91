#pragma once
// ChatView: the main window's scrolling chat area. One row per message, each holding a ChatBubble
// at the caller's (left) or the user's (right) side; rows are stacked from the top.
//
// Threads: GUI thread only.
#include <QScrollArea>
#include <vector>

#include "app/window/chat_bubble.h"

class QVBoxLayout;

namespace talmirone {

class ChatView : public QScrollArea {
    Q_OBJECT
public:
    explicit ChatView(QWidget* parent = nullptr);

    // Appends a row with a bubble for `text`: the caller's when `channel` is exactly "caller",
    // the user's otherwise. `row_spacing` goes above and below the row. Gives the new bubble.
    ChatBubble* add_bubble(const QString& channel, const QString& text, const BubbleLook& look,
                           int row_spacing);
    // The same at row `index` (0 = the top; row_count() = the end).
    ChatBubble* insert_bubble(int index, const QString& channel, const QString& text, const BubbleLook& look,
                              int row_spacing);
    // Takes the bubble's row away.
    void remove_bubble(ChatBubble* bubble);
    int row_count() const;
    // Whether the newest rows are in view (the reader follows the conversation).
    bool at_end() const;
    // Restyles every bubble shown (colours, fonts, padding of changed settings).
    void apply_look(const BubbleLook& look);
    // Appends a row of the caller's making (full width), e.g. the archive's "more" button.
    void add_row(QWidget* row);
    // Removes every row.
    void clear();
    // The bubbles in order, top to bottom.
    std::vector<ChatBubble*> bubbles() const;
    // Background of the chat area (a colour name or #rrggbb).
    void set_background(const QString& colour);
    // Scrolls to the newest row once the layout has caught up.
    void scroll_to_end();

private:
    QWidget* content_;
    QVBoxLayout* rows_;
};

}  // namespace talmirone
