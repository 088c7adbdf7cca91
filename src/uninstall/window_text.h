#pragma once
// Small helpers the uninstaller's windows share: Arial fonts, paths as shown, and the position that
// centres a window of a given size on the primary screen. GUI thread only.
#include <QFont>
#include <QPoint>
#include <QString>
#include <filesystem>

namespace talmirone::uninstall {

QFont arial(int points, bool bold = false, bool italic = false);
QString shown_path(const std::filesystem::path& path);
// Top-left corner: screen width / 2 - width / 2, screen height / 2 - height / 2 (integer division).
QPoint screen_centred(int width, int height);

}  // namespace talmirone::uninstall
