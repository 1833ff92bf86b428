// Translation of SDL's keyboard, mouse and text events into a window's input.
#pragma once

#include <SDL.h>

#include "shell/input.h"
#include "shell/window_input.h"

namespace skiffdeck::shell {

// The key by the layout's meaning, from the whole key event: with NumLock off the keypad gives its
// navigation keys, and when the layout has no Latin letters (`latin_layout` false) a letter key is
// named by its place.
Key key_from_sdl(const SDL_Keysym& keysym, bool latin_layout);
// Whether the keyboard layout in use types a Latin letter on any of the letter keys.
bool layout_types_latin_letters();
// The key a layout's keycode names, or Key::Unknown.
Key key_from_sdl(SDL_Keycode keycode);
Modifiers modifiers_from_sdl(Uint16 mod);

// Applies a pointer, keyboard or text event to `input`. Returns false for events of other kinds.
bool apply_input_event(const SDL_Event& event, WindowInput& input, float pixels_per_point);

// The window id an SDL event is addressed to, 0 for events of no window.
Uint32 event_window_id(const SDL_Event& event);

}  // namespace skiffdeck::shell
