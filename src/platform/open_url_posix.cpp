#include "platform/open_url.h"
#include "platform/process.h"

namespace talmirone::platform::detail {

void open_in_default_browser(const std::string& url) { start_detached("xdg-open", {url}); }

}  // namespace talmirone::platform::detail
