#pragma once
// Drawing the user's attention to a top-level window once: FlashWindow with the invert flag on
// Windows, the window manager's attention request (urgency hint) elsewhere. Every failure (no such
// function, no native window yet) is ignored. GUI thread only.
class QWidget;

namespace talmirone::platform {

void flash_window(QWidget* window);

}  // namespace talmirone::platform
