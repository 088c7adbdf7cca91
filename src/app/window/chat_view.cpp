#include "app/window/chat_view.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/look.h"

namespace talmirone {

ChatView::ChatView(QWidget* parent) : QScrollArea(parent) {
    setObjectName("chat_frame");
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    content_ = new QWidget(this);
    content_->setObjectName("chat_content");
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    setWidget(content_);
}

ChatBubble* ChatView::add_bubble(const QString& channel, const QString& text, const BubbleLook& look,
                                 int row_spacing) {
    return insert_bubble(row_count(), channel, text, look, row_spacing);
}

ChatBubble* ChatView::insert_bubble(int index, const QString& channel, const QString& text,
                                    const BubbleLook& look, int row_spacing) {
    const bool is_caller = channel == QStringLiteral("caller");
    auto* row = new QWidget(content_);
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, row_spacing, 20, row_spacing);
    auto* bubble = new ChatBubble(text, is_caller, look, row);
    if (is_caller) {
        layout->addWidget(bubble, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
    } else {
        layout->addStretch(1);
        layout->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignTop);
    }
    // Rows go above the trailing stretch, so the conversation starts at the top.
    rows_->insertWidget(std::clamp(index, 0, row_count()), row);
    return bubble;
}

void ChatView::remove_bubble(ChatBubble* bubble) {
    for (int i = 0; i < row_count(); ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        if (!row || !row->isAncestorOf(bubble)) continue;
        delete rows_->takeAt(i);
        row->hide();
        row->deleteLater();
        return;
    }
}

int ChatView::row_count() const { return rows_->count() - 1; }

bool ChatView::at_end() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - 4;
}

void ChatView::apply_look(const BubbleLook& look) {
    for (ChatBubble* bubble : bubbles()) bubble->apply_look(look);
}

void ChatView::add_row(QWidget* row) {
    row->setParent(content_);
    rows_->insertWidget(rows_->count() - 1, row);
    row->show();
}

void ChatView::clear() {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

std::vector<ChatBubble*> ChatView::bubbles() const {
    std::vector<ChatBubble*> result;
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        if (!row) continue;
        if (auto* b = row->findChild<ChatBubble*>()) result.push_back(b);
    }
    return result;
}

void ChatView::set_background(const QString& colour) {
    setStyleSheet(QStringLiteral("QScrollArea#chat_frame, QWidget#chat_content { background-color: %1; }"
                                 "QScrollArea#chat_frame { border-radius: 6px; }")
                      .arg(ui::named_colour(colour).name()));
}

void ChatView::scroll_to_end() {
    content_->adjustSize();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace talmirone
