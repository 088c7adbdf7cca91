#include "app/archive/archive_mode.h"

#include <QWidget>

#include "app/archive/archive_host.h"

namespace talmirone::archive {

ArchiveMode::ArchiveMode(ArchiveHost& host, QObject* parent) : QObject(parent), host_(host) {}

void ArchiveMode::save_conversation() {}
void ArchiveMode::load_conversation() {}
void ArchiveMode::show_loaded_conversation(const nlohmann::ordered_json&, const QString&) {}
void ArchiveMode::enter_archive_mode(const nlohmann::ordered_json&, const QString&) {}
void ArchiveMode::exit_archive_mode() {}
void ArchiveMode::_remove_banner() {}

}  // namespace talmirone::archive
