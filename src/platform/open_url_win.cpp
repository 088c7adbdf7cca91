#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/open_url.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace talmirone::platform::detail {

void open_in_default_browser(const std::string& url) {
    // The shell may hand the address to a COM server; it wants COM set up on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", utf8_to_path(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result <= 32)
        throw ProcessError("Browser konnte nicht geöffnet werden (ShellExecute " + std::to_string(result) +
                           ")");
}

}  // namespace talmirone::platform::detail
