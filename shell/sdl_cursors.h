// The mouse cursor over the shell's windows: ImGui's cursor named as the shell's shape, and SDL's
// system cursors made on first use and set only when the shape changes. GUI thread only.
#pragma once

#include <optional>

#include <imgui.h>

#include "shell/viewport.h"

struct SDL_Cursor;
struct SDL_Window;

namespace skiffdeck::shell {

CursorShape cursor_from_imgui(ImGuiMouseCursor cursor);

class SystemCursors {
public:
    SystemCursors() = default;
    ~SystemCursors();  // before SDL shuts down
    SystemCursors(const SystemCursors&) = delete;
    SystemCursors& operator=(const SystemCursors&) = delete;

    // Shows `shape` when `window` has the mouse; nothing when no shape is given.
    void show(SDL_Window* window, std::optional<CursorShape> shape);

private:
    SDL_Cursor* cursors_[int(CursorShape::NotAllowed) + 1] = {};
    CursorShape shown_ = CursorShape::Default;
};

}  // namespace skiffdeck::shell
