/*
 * Feeds hand-made SDL key events to key_from_sdl and compares the shell key that comes out with a
 * table. In a Latin layout the symbol decides, wherever the key lies; in another layout a letter
 * is taken from its place on the keyboard. The keypad's digits and point act as arrows and Delete
 * only while NumLock is off.
 */
#include <gtest/gtest.h>

#include "shell/sdl_events.h"

using namespace skiffdeck::shell;

TEST(SdlKeys, KeysFollowTheLayoutTheKeypadNumLockAndLettersOfNonLatinLayoutsTheirPlace) {
    struct Case {
        const char* what;
        SDL_Keycode sym;
        SDL_Scancode scancode;
        // Only NumLock changes a result in this table: keypad 4 is ArrowLeft without KMOD_NUM and
        // Unknown with it, while CapsLock, Shift and Ctrl leave the key as it is.
        Uint16 mod;
        // Needed beside the event: on the same R key, 0x131 gives Unknown in a Latin layout and
        // 0x5E8 gives R in a non-Latin one.
        bool latin_layout;
        Key expected;
    } cases[] = {
        {"US N", SDLK_n, SDL_SCANCODE_N, KMOD_NONE, true, Key::N},
        {"N with CapsLock on", SDLK_n, SDL_SCANCODE_N, KMOD_CAPS, true, Key::N},
        {"AZERTY A, on the Q key", SDLK_a, SDL_SCANCODE_Q, KMOD_NONE, true, Key::A},
        {"Dvorak P, on the R key", SDLK_p, SDL_SCANCODE_R, KMOD_NONE, true, Key::P},
        {"AZERTY comma, on the M key", SDLK_COMMA, SDL_SCANCODE_M, KMOD_NONE, true, Key::Unknown},
        {"Turkish F dotless i, on the R key", 0x131, SDL_SCANCODE_R, KMOD_NONE, true, Key::Unknown},
        {"Russian te, on the N key", 0x442, SDL_SCANCODE_N, KMOD_NONE, false, Key::N},
        {"Russian shcha with Ctrl, on the O key", 0x449, SDL_SCANCODE_O, KMOD_LCTRL, false, Key::O},
        {"Hebrew resh, on the R key", 0x5E8, SDL_SCANCODE_R, KMOD_NONE, false, Key::R},
        {"Russian, the space bar", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, false, Key::Space},
        {"Russian period, on the slash key", SDLK_PERIOD, SDL_SCANCODE_SLASH, KMOD_NONE, false, Key::Unknown},
        {"keypad 4, NumLock off", SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NONE, true, Key::ArrowLeft},
        {"keypad 6, NumLock off", SDLK_KP_6, SDL_SCANCODE_KP_6, KMOD_NONE, true, Key::ArrowRight},
        {"keypad 8, NumLock off", SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NONE, true, Key::ArrowUp},
        {"keypad 2, NumLock off, Shift", SDLK_KP_2, SDL_SCANCODE_KP_2, KMOD_LSHIFT, true, Key::ArrowDown},
        {"keypad point, NumLock off", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NONE, true, Key::Delete},
        {"keypad 4, NumLock on: a digit", SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM, true, Key::Unknown},
        {"keypad point, NumLock on", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NUM, true, Key::Unknown},
        {"keypad Enter, NumLock on", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM, true, Key::Enter},
        {"keypad Enter, NumLock off", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, true, Key::Enter},
        {"arrow with NumLock on", SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_NUM, true, Key::ArrowLeft},
    };
    for (const Case& c : cases) {
        // Zeroed first, so that the field the table does not set has a fixed value.
        SDL_Keysym keysym{};
        keysym.sym = c.sym;
        keysym.scancode = c.scancode;
        keysym.mod = c.mod;
        EXPECT_EQ(key_from_sdl(keysym, c.latin_layout), c.expected) << c.what;
    }
}
