/*
 * Turns SDL's input events into calls on a window's WindowInput. The loop first asks
 * event_window_id which window an event belongs to, then passes it with that window's scale to
 * apply_input_event, which converts pixels to points, renumbers buttons and names keys. A key's
 * name comes from the NumLock state, then the layout's keycode, then the key's place. Nothing is
 * stored here: the layout is read anew for each key event, so a switch of layout counts from the
 * next key.
 */
#include "shell/sdl_events.h"

namespace skiffdeck::shell {

namespace {

// With NumLock off the keypad's digits are the navigation keys printed under them. SDL names the key
// after its digit whatever the lock's state, so the lock decides here.
Key keypad_navigation(SDL_Keycode keycode) {
    switch (keycode) {
        case SDLK_KP_8: return Key::ArrowUp;
        case SDLK_KP_2: return Key::ArrowDown;
        case SDLK_KP_4: return Key::ArrowLeft;
        case SDLK_KP_6: return Key::ArrowRight;
        case SDLK_KP_7: return Key::Home;
        case SDLK_KP_1: return Key::End;
        case SDLK_KP_9: return Key::PageUp;
        case SDLK_KP_3: return Key::PageDown;
        case SDLK_KP_0: return Key::Insert;
        case SDLK_KP_PERIOD: return Key::Delete;
        // Keypad 5 has no navigation key and ends here, as do Enter, plus and minus, which the
        // caller then looks up by keycode whatever the lock's state.
        default: return Key::Unknown;
    }
}

}  // namespace

bool layout_types_latin_letters() {
    for (int scancode = SDL_SCANCODE_A; scancode <= SDL_SCANCODE_Z; ++scancode) {
        const SDL_Keycode keycode = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
        // One Latin letter is enough: AZERTY passes at its first key, while a Cyrillic layout runs
        // through all the letter places and gives false.
        if (keycode >= SDLK_a && keycode <= SDLK_z) return true;
    }
    return false;
}

// On a Cyrillic layout the key at the place of a US C has a keycode unknown to the table; its
// scancode 6 less SDL_SCANCODE_A, 4, gives Key::A + 2.
Key key_from_sdl(const SDL_Keysym& keysym, bool latin_layout) {
    if ((keysym.mod & KMOD_NUM) == 0)
        if (const Key navigation = keypad_navigation(keysym.sym); navigation != Key::Unknown) return navigation;
    const Key key = key_from_sdl(keysym.sym);
    // A layout without Latin letters (Cyrillic, Greek, Hebrew, Arabic) types letters of its own on
    // the letter keys: the letter shortcuts then follow the key's place, as elsewhere on the desktop.
    // A layout with Latin letters keeps them where it puts them (AZERTY's A, Dvorak's letters), and
    // its other letters (Turkish ı on the place of a US R) name no shortcut.
    if (key == Key::Unknown && !latin_layout && keysym.scancode >= SDL_SCANCODE_A && keysym.scancode <= SDL_SCANCODE_Z)
        return Key(int(Key::A) + (keysym.scancode - SDL_SCANCODE_A));
    return key;
}

// The three ranges are mapped by offset, so Key must keep its letters, digits and F1 to F12 in
// unbroken runs: SDLK_c, 99, less SDLK_a, 97, gives Key::A + 2. Keypad digits are not listed, so
// with NumLock on they name no key.
Key key_from_sdl(SDL_Keycode keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) return Key(int(Key::A) + (keycode - SDLK_a));
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return Key(int(Key::Num0) + (keycode - SDLK_0));
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12) return Key(int(Key::F1) + (keycode - SDLK_F1));
    switch (keycode) {
        case SDLK_SPACE: return Key::Space;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_LEFT: return Key::ArrowLeft;
        case SDLK_RIGHT: return Key::ArrowRight;
        case SDLK_UP: return Key::ArrowUp;
        case SDLK_DOWN: return Key::ArrowDown;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return Key::Minus;
        case SDLK_PLUS:
        case SDLK_KP_PLUS: return Key::Plus;
        // SDL's keycode leaves Shift out, so the plus typed with Shift on a US layout arrives as
        // Equals.
        case SDLK_EQUALS: return Key::Equals;
        default: return Key::Unknown;
    }
}

Modifiers modifiers_from_sdl(Uint16 mod) {
    Modifiers m;
    // Each mask covers the left and the right key.
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.command = (mod & KMOD_GUI) != 0;
    return m;
}

bool apply_input_event(const SDL_Event& event, WindowInput& input, float pixels_per_point) {
    // Mouse positions are divided by this: x 300 at 1.5 pixels per point becomes 200. A scale of
    // zero or less counts as 1, which avoids a division by zero.
    const float scale = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
    switch (event.type) {
        case SDL_MOUSEMOTION:
            input.pointer_moved(ImVec2(float(event.motion.x) / scale, float(event.motion.y) / scale));
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // ImGui's numbering puts right before middle, SDL's the other way round. A button not
            // listed is passed on as -1.
            int button = -1;
            switch (event.button.button) {
                case SDL_BUTTON_LEFT: button = 0; break;
                case SDL_BUTTON_RIGHT: button = 1; break;
                case SDL_BUTTON_MIDDLE: button = 2; break;
                case SDL_BUTTON_X1: button = 3; break;
                case SDL_BUTTON_X2: button = 4; break;
                default: break;
            }
            // The position goes first, so that the press or release counts at its own place even
            // when no motion event came before it.
            input.pointer_moved(ImVec2(float(event.button.x) / scale, float(event.button.y) / scale));
            input.mouse_button(button, event.type == SDL_MOUSEBUTTONDOWN);
            return true;
        }
        case SDL_MOUSEWHEEL: {
            float dx = event.wheel.preciseX;
            float dy = event.wheel.preciseY;
            // A flipped wheel reports its values with the sign reversed; this turns them back, so
            // a flipped preciseY of -2 scrolls as 2.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            // ImGui scrolls left for a positive horizontal wheel.
            input.wheel(-dx, dy);
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            input.key(key_from_sdl(event.key.keysym, layout_types_latin_letters()),
                      modifiers_from_sdl(event.key.keysym.mod), event.type == SDL_KEYDOWN, event.key.repeat != 0);
            return true;
        case SDL_TEXTINPUT:
            input.text(event.text.text);
            return true;
        default:
            // The loop takes false to mean that this event asks for no frame.
            return false;
    }
}

// The id sits in a different union member for each kind of event. A new kind of input needs a case
// here as well as in apply_input_event, or the loop finds no window for it.
Uint32 event_window_id(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT: return event.window.windowID;
        case SDL_MOUSEMOTION: return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return event.button.windowID;
        case SDL_MOUSEWHEEL: return event.wheel.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return event.key.windowID;
        case SDL_TEXTINPUT: return event.text.windowID;
        case SDL_TEXTEDITING: return event.edit.windowID;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE: return event.drop.windowID;
        default: return 0;
    }
}

}  // namespace skiffdeck::shell
