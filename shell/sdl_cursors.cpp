/*
 * Turns a wished-for cursor shape into an SDL system cursor. cursor_from_imgui names the shape
 * ImGui asks for; show() finds that shape's slot in cursors_, makes the cursor there on first use
 * and hands it to SDL. One SystemCursors can serve several windows, as shown_ follows the mouse
 * pointer and not a window.
 */
#include "shell/sdl_cursors.h"

#include <SDL.h>

namespace skiffdeck::shell {
namespace {

SDL_SystemCursor system_cursor(CursorShape shape) {
    switch (shape) {
        case CursorShape::Default: return SDL_SYSTEM_CURSOR_ARROW;
        case CursorShape::Text: return SDL_SYSTEM_CURSOR_IBEAM;
        case CursorShape::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
        case CursorShape::Grab: return SDL_SYSTEM_CURSOR_HAND;
        case CursorShape::ResizeHorizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
        case CursorShape::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
        case CursorShape::ResizeNwSe: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case CursorShape::ResizeNeSw: return SDL_SYSTEM_CURSOR_SIZENESW;
        case CursorShape::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
        case CursorShape::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

CursorShape cursor_from_imgui(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: return CursorShape::Text;
        case ImGuiMouseCursor_ResizeAll: return CursorShape::Move;
        case ImGuiMouseCursor_ResizeNS: return CursorShape::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return CursorShape::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return CursorShape::ResizeNeSw;
        case ImGuiMouseCursor_ResizeNWSE: return CursorShape::ResizeNwSe;
        case ImGuiMouseCursor_Hand: return CursorShape::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return CursorShape::NotAllowed;
        default: return CursorShape::Default;
    }
}

SystemCursors::~SystemCursors() {
    for (SDL_Cursor* cursor : cursors_)
        if (cursor != nullptr) SDL_FreeCursor(cursor);
}

void SystemCursors::show(SDL_Window* window, std::optional<CursorShape> shape) {
    if (SDL_GetMouseFocus() != window || !shape) return;
    // shown_ starts as Default, so a first request for Default makes no cursor and leaves SDL's
    // own arrow in place.
    if (*shape == shown_) return;
    // A reference to the slot, so the cursor made below is kept for later calls and freed by the
    // destructor. The index fits the array only while NotAllowed is the last shape.
    SDL_Cursor*& cursor = cursors_[int(*shape)];
    if (cursor == nullptr) cursor = SDL_CreateSystemCursor(system_cursor(*shape));
    if (cursor != nullptr) SDL_SetCursor(cursor);
    shown_ = *shape;
}

}  // namespace skiffdeck::shell
