#pragma once
// ArchiveHost: what the conversation archive (saving, loading, the archive view) needs of the main
// window. TranscriptionWindow implements it; ArchiveMode does the work against it, so the window's
// "Save" and "Load" buttons and the banner's close button are one-line calls.
//
// Threads: every operation is called on the GUI thread only.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/message_record.h"

class QWidget;

namespace talmirone::archive {

class ArchiveHost {
public:
    virtual ~ArchiveHost() = default;

    // Parent for message boxes, file dialogs and the browser.
    virtual QWidget* archive_parent_widget() = 0;
    // The shown conversation: `messages` and `conversation_start_time` of the window, in place.
    virtual std::vector<MessageRecord>& archive_messages() = 0;
    virtual std::optional<QDateTime>& archive_start_time() = 0;
    // `save_dir` of the audio section: where conversations are saved and listed.
    virtual QString archive_save_dir() const = 0;

    // `_clear_without_asking`: removes every row, empties the messages, clears the start
    // time and, with no capture running, resets the status line and the dot.
    virtual void archive_clear_conversation() = 0;
    // Adds a row with a ChatBubble for `record` exactly like a live message (caller left, any other
    // channel right), without appending to the messages, without a timestamp and without scrolling.
    virtual void archive_add_bubble(const MessageRecord& record) = 0;
    // Appends `row` (full width) after the last bubble and takes it as a child; removed with the
    // bubbles when the conversation is cleared.
    virtual void archive_add_row(QWidget* row) = 0;
    // Status line text and activity dot colour.
    virtual void archive_set_status(const QString& text, const QString& dot_colour) = 0;
    // Background of the chat area; an empty colour restores the configured `bg_color`.
    virtual void archive_set_chat_background(const QString& colour) = 0;
    // Places the banner's container directly above the chat area, under the header, across the
    // full width, and takes it as a child. ArchiveMode removes it again by deleting it.
    virtual void archive_insert_banner(QWidget* container) = 0;
    // The shown records are now in a file (written, or just loaded from it): nothing to ask about.
    virtual void archive_conversation_saved() = 0;
    // Before a load replaces the shown records: false when the user wants to keep them (the host
    // asks whether to save an unsaved conversation first).
    virtual bool archive_may_discard() = 0;
};

}  // namespace talmirone::archive
