/*
 * Passes a clicked address to the system's browser launcher; a failure ends here as a warning,
 * since open_link returns nothing.
 */
#include "ui/browser_links.h"

#include <string>

#include "common/log.h"
#include "sys/process/web_browser.h"

namespace skiffdeck::ui {

void BrowserLinks::open_link(std::string_view address) {
    const auto opened = sys::open_web_address(address);
    if (!opened)
        orrisong::log::warn(kViewsTarget, "cannot open link", {{"address", std::string(address)}, {"err", opened.error().text()}});
}

}  // namespace skiffdeck::ui
