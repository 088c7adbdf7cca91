#pragma once
// ArchiveMode: the window's "Save" and "Load" buttons and the archive view of a loaded conversation.
// Saving asks the legal question, offers the save-file dialog and writes the JSON file or the
// plain-text export; loading opens the browser (LoadConversationDialog), shows the chosen file's
// records as bubbles and enters the archive view: darker chat area, a banner above it with date,
// count and preview, and a status line and dot of their own. The banner's close button leaves it.
//
// Threads: GUI thread only. The host must outlive this object.
#include <QObject>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/archive/archive_time.h"

#include <QPushButton>
#include <QWidget>
#include <cstddef>

namespace talmirone::archive {

class ArchiveHost;

class ArchiveMode : public QObject {
    Q_OBJECT
public:
    explicit ArchiveMode(ArchiveHost& host, QObject* parent = nullptr);

    // "Save": writes the shown records (also during a call or in the archive view) after the
    // consent question and the file dialog. True when they were written.
    bool save_conversation();
    // Writes the shown records without asking, as a JSON file with the default name into the save
    // folder (the user agreed to that once, in the settings). True when written; a failure is shown.
    bool save_automatically();
    // "Load": the browser on `save_dir`, then the chosen file into the chat area.
    void load_conversation();
    // Shows `content` (a parsed saved-conversation file) read from `path`: clears the chat, takes
    // every record, shows the first kBubblesPerStep of them as bubbles (with a "more" row under
    // them when there are more) and enters the archive view. Stops without the archive view at the
    // first record that is not an object (the records before it stay, shown the same way).
    void show_loaded_conversation(const nlohmann::ordered_json& content, const QString& path);
    // Builds the archive view (banner, background, status line, dot) for `content`.
    void enter_archive_mode(const nlohmann::ordered_json& content, const QString& path);
    // The banner's close button: asks, then removes the banner and clears the conversation.
    void exit_archive_mode();

    // The banner while a loaded conversation is shown, else nullptr.
    QWidget* archive_info_banner() const { return banner_; }

    // Bubbles a loaded conversation shows at first and per press of the "more" row: a saved call of
    // hours (tens of thousands of records) must not freeze the window while widgets are built.
    static constexpr std::size_t kBubblesPerStep = 200;
    // The "more" row's button while records of the loaded conversation are not shown yet.
    QPushButton* more_button() const { return more_button_; }

private:
    void _remove_banner();
    // Adds the next kBubblesPerStep bubbles of the loaded records, and the "more" row when
    // records remain.
    void _show_next_bubbles();
    // The start time to write: the host's, with the full fraction of a loaded file kept.
    std::optional<LocalTime> _start_time_to_save() const;

    ArchiveHost& host_;
    std::optional<LocalTime> loaded_start_time_;
    QPointer<QWidget> banner_container_;
    QPointer<QWidget> banner_;
    std::size_t shown_ = 0;  // loaded records shown as bubbles
    QPointer<QPushButton> more_button_;
};

}  // namespace talmirone::archive
