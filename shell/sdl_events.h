// Translation of SDL's keyboard, mouse and text events into a window's input.
#pragma once

#include <SDL.h>

#include "shell/input.h"
#include "shell/window_input.h"

namespace skiffdeck::shell {

Key key_from_sdl(SDL_Keycode keycode);
Modifiers modifiers_from_sdl(Uint16 mod);

// Applies a pointer, keyboard or text event to `input`. Returns false for events of other kinds.
bool apply_input_event(const SDL_Event& event, WindowInput& input, float pixels_per_point);

// The window id an SDL event is addressed to, 0 for events of no window.
Uint32 event_window_id(const SDL_Event& event);

}  // namespace skiffdeck::shell
