/*
 * Formats a time in milliseconds as clock text, with an hours field only from one hour up.
 */
#include "view_model/player_view.h"

#include <cstdio>

namespace skiffdeck::ui {

std::string format_clock(uint64_t ms) {
    const uint64_t total_s = ms / 1000;
    const uint64_t hours = total_s / 3600;
    const uint64_t minutes = total_s / 60 % 60;
    const uint64_t seconds = total_s % 60;
    char text[48];
    // Part seconds are dropped, not rounded: 3'599'999 gives "59:59" and 3'600'000 gives
    // "1:00:00". The leading field is not padded.
    if (ms < 3'600'000)
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total_s / 60),
                      static_cast<unsigned long long>(seconds));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds));
    return text;
}

}  // namespace skiffdeck::ui
