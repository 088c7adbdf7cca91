#include "platform/window_flash.h"

#include <QApplication>
#include <QWidget>

namespace talmirone::platform {

void flash_window(QWidget* window) {
    // The platform plugin turns this into the window manager's attention request (on X11 the
    // urgency hint / _NET_WM_STATE_DEMANDS_ATTENTION); a 0 duration keeps it until the window is
    // activated, which is what a single flash amounts to there.
    if (window) QApplication::alert(window, 0);
}

}  // namespace talmirone::platform
