// The player's LinkOpener: a clicked link opens in the user's web browser (xdg-open, https only).
// A link that cannot be opened is logged, never shown. GUI thread.
#pragma once

#include <string_view>

#include "ui/widgets.h"

namespace skiffdeck::ui {

inline constexpr std::string_view kViewsTarget = "orrisong_skiffdeck::ui";

class BrowserLinks final : public LinkOpener {
public:
    void open_link(std::string_view address) override;
};

}  // namespace skiffdeck::ui
