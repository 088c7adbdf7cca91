#pragma once
// The tray icon of the main program: the image (create_tray_icon), and the icon with its menu
// "Fenster zeigen" (default, also a click on the icon), "Settings", separator, "Beenden".
//
// Threads: Qt runs a tray icon on the GUI thread; the menu actions only post the window's
// operations (at 0 ms), so the window sees them exactly as it would from a tray thread.
#include <QIcon>
#include <QImage>
#include <filesystem>

class QSystemTrayIcon;

namespace talmirone {

class TranscriptionWindow;

// The drawn microphone: 64 x 64, transparent, everything in #3b82f6.
QImage draw_microphone_icon();

// "tray_icon.png" from `resource_dir` when it exists and reads as an image, else the drawn one.
QImage create_tray_icon(const std::filesystem::path& resource_dir);

// Whether the desktop shows tray icons (a tray host runs); the offscreen platform counts as having one.
bool desktop_has_tray();

// Builds the icon with its menu for `window`, stores it in window.tray_icon, shows it and logs
// "✓ System Tray Icon gestartet". Without a tray host the window stays minimised in the taskbar and
// says why. GUI thread. On the offscreen platform (tests) the icon exists but shows nowhere; the
// window's operations work all the same.
void setup_tray_icon(TranscriptionWindow& window);

}  // namespace talmirone
