#include "platform/qt/window_flash.h"

#include <windows.h>

#include <QWidget>

namespace talmirone::platform {

void flash_window(QWidget* window) {
    if (!window) return;
    const auto handle = reinterpret_cast<HWND>(window->winId());
    if (handle) FlashWindow(handle, TRUE);
}

}  // namespace talmirone::platform
