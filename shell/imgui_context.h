// Making the ImGui context of a window: one per native window, all on the shell's shared font atlas.
#pragma once

#include <imgui.h>

namespace skiffdeck::shell {

// A new context on `atlas`, configured for the shell's input glue. A second window's context takes
// the look (style and font scale) that the program gave the player window's context, `player`, so
// that the program sets its theme once. The current context is left as it was.
ImGuiContext* make_imgui_context(ImFontAtlas& atlas, ImGuiContext* player);

}  // namespace skiffdeck::shell
