// Windows: CLSID_ShellLink with IShellLinkW and IPersistFile, the object behind the Script Host's
// CreateShortcut. A new link object per file, so nothing of an older shortcut (arguments, icon) stays.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "platform/paths.h"
#include "platform/shortcut.h"
#include "base/wide_text_win.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

// COM for the calling thread for the length of one call; a thread already in another apartment
// keeps it (the link object works in both).
class ComScope {
public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
};

void check(HRESULT hr, const char* step, const fs::path& path) {
    if (FAILED(hr))
        throw ShortcutError("Verknüpfung " + path_to_utf8(path) + ": " + step + " fehlgeschlagen (" +
                            hresult_text(hr) + ")");
}

}  // namespace

void create_shortcut(const fs::path& path, const Shortcut& shortcut) {
    ComScope com;
    ComPtr<IShellLinkW> link;
    check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link.p)),
          "CoCreateInstance(ShellLink)", path);
    check(link.p->SetPath(shortcut.target.c_str()), "SetPath", path);
    check(link.p->SetWorkingDirectory(shortcut.working_directory.c_str()), "SetWorkingDirectory", path);
    check(link.p->SetDescription(utf8_to_path(shortcut.description).c_str()), "SetDescription", path);
    ComPtr<IPersistFile> file;
    check(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)), "IPersistFile", path);
    check(file.p->Save(path.c_str(), TRUE), "Speichern", path);
}

Shortcut read_shortcut(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw ShortcutError("Verknüpfung " + path_to_utf8(path) + " fehlt");
    ComScope com;
    ComPtr<IShellLinkW> link;
    check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link.p)),
          "CoCreateInstance(ShellLink)", path);
    ComPtr<IPersistFile> file;
    check(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)), "IPersistFile", path);
    check(file.p->Load(path.c_str(), STGM_READ), "Laden", path);
    Shortcut s;
    std::wstring buffer(32768, L'\0');
    check(link.p->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, SLGP_RAWPATH), "GetPath",
          path);
    s.target = fs::path(buffer.c_str());
    buffer.assign(buffer.size(), L'\0');
    check(link.p->GetWorkingDirectory(buffer.data(), static_cast<int>(buffer.size())), "GetWorkingDirectory",
          path);
    s.working_directory = fs::path(buffer.c_str());
    buffer.assign(buffer.size(), L'\0');
    check(link.p->GetDescription(buffer.data(), static_cast<int>(buffer.size())), "GetDescription", path);
    s.description = wide_to_utf8(buffer.c_str());
    return s;
}

std::string shortcut_file_name(const std::string& stem) { return stem + ".lnk"; }

}  // namespace talmirone::platform
