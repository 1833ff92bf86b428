// The fallback for a second window that cannot have a native window of its own: its content is
// drawn in a floating ImGui window inside the current one, titled like the viewport and not
// collapsible.
#pragma once

#include <functional>

#include "shell/viewport.h"

namespace skiffdeck::shell {

// Draws `content` in the floating window; returns false when its close button was clicked.
bool draw_embedded_viewport(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& content);

}  // namespace skiffdeck::shell
