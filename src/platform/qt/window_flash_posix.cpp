#include "platform/qt/window_flash.h"

#include <QApplication>
#include <QWidget>

namespace talmirone::platform {

void flash_window(QWidget* window) {
    // The platform plugin turns this into the window manager's attention request (on X11 the
    // urgency hint); one second of it stands for the single flash of the taskbar button.
    if (window) QApplication::alert(window, 1000);
}

}  // namespace talmirone::platform
