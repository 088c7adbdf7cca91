#pragma once
// A small real window that hosts the archive for tests: a banner slot above a chat column of labels
// (left-aligned for the caller, right-aligned otherwise), a status line, a dot colour and a chat
// background, with the window's clear behaviour.
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/archive/archive_host.h"

namespace talmirone::archive::test {

class TestHost : public QWidget, public ArchiveHost {
public:
    static constexpr const char* kWaiting = "Bereit - Warte auf Anruf...";
    static constexpr const char* kBgColour = "#1a1a1a";

    explicit TestHost(QString save_dir) : save_dir_(std::move(save_dir)) {
        root_ = new QVBoxLayout(this);
        chat_ = new QWidget(this);
        chat_layout_ = new QVBoxLayout(chat_);
        root_->addWidget(chat_, 1);
        resize(900, 700);
    }

    QWidget* archive_parent_widget() override { return this; }
    std::vector<MessageRecord>& archive_messages() override { return messages; }
    std::optional<QDateTime>& archive_start_time() override { return start_time; }
    QString archive_save_dir() const override { return save_dir_; }
    void archive_clear_conversation() override {
        for (QLabel* bubble : bubbles) delete bubble;
        bubbles.clear();
        for (const QPointer<QWidget>& row : rows) delete row.data();
        rows.clear();
        messages.clear();
        start_time.reset();
        if (!listening) archive_set_status(kWaiting, "gray");
    }
    void archive_add_bubble(const MessageRecord& record) override {
        auto* bubble = new QLabel(QString::fromStdString(record.text), chat_);
        bubble->setProperty("caller", record.channel == "caller");
        chat_layout_->addWidget(bubble, 0, record.channel == "caller" ? Qt::AlignLeft : Qt::AlignRight);
        bubbles.push_back(bubble);
    }
    void archive_add_row(QWidget* row) override {
        row->setParent(chat_);
        chat_layout_->addWidget(row);
        row->show();
        rows.emplace_back(row);
    }
    void archive_set_status(const QString& text, const QString& dot_colour) override {
        status = text;
        dot = dot_colour;
    }
    void archive_set_chat_background(const QString& colour) override {
        background = colour.isEmpty() ? QString(kBgColour) : colour;
    }
    void archive_insert_banner(QWidget* container) override {
        container->setParent(this);
        root_->insertWidget(0, container);
        container->show();
    }

    void archive_conversation_saved() override { saved = true; }
    bool archive_may_discard() override {
        ++discard_questions;
        return may_discard;
    }

    std::vector<MessageRecord> messages;
    std::optional<QDateTime> start_time;
    bool saved = false;       // set by the archive after a write or a load
    bool may_discard = true;  // the answer to archive_may_discard
    int discard_questions = 0;
    std::vector<QLabel*> bubbles;
    std::vector<QPointer<QWidget>> rows;
    QString status = kWaiting;
    QString dot = "gray";
    QString background = kBgColour;
    bool listening = false;

private:
    QString save_dir_;
    QVBoxLayout* root_ = nullptr;
    QWidget* chat_ = nullptr;
    QVBoxLayout* chat_layout_ = nullptr;
};

}  // namespace talmirone::archive::test
