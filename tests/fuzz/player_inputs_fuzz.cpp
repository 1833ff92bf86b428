// Fuzzes the player's readers of what comes from outside it: cover pictures (embedded in a track or
// lying beside it), the settings file, the update manifest and its signature, the version text,
// .lrc lyrics, the launch plan handed to the player, the restart state, the update check's outcome
// and the lines of a hand-off message. The first byte picks the reader, the rest is its input.
// Every reader must answer with a value or an error; a decoded cover must hold the pixels its size
// says and stay within the size a cover is shown at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "ipc/protocol.h"
#include "launch/player_process.h"
#include "launch/restart.h"
#include "library/cover_canvas.h"
#include "library/cover_decode.h"
#include "library/lyrics.h"
#include "settings/config.h"
#include "update/check_process.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

using namespace skiffdeck;

namespace {

void check_cover(std::span<const uint8_t> bytes) {
    auto image = library::decode_image(bytes);
    if (!image) return;
    if (image->width == 0 || image->height == 0) std::abort();
    if (image->width > library::kMaxCoverSide || image->height > library::kMaxCoverSide) std::abort();
    if (image->pixels.size() != size_t(image->width) * image->height * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (data[0] % 10) {
        case 0: check_cover(bytes); break;
        case 1: (void)parse_settings(text); break;
        case 2: (void)update::parse_manifest(text); break;
        case 3:
            (void)update::decode_signature(text);
            (void)update::decode_public_key(text);
            break;
        case 4: (void)update::parse_semver(text); break;
        case 5: (void)parse_lrc(text); break;
        case 6: (void)decode_launch_plan(text); break;
        case 7: (void)parse_resume(text); break;
        case 8: (void)update::decode_outcome(text); break;
        default:
            (void)ipc::parse_mode_line(text);
            (void)ipc::decode_path_line(std::string(text), true);
            (void)ipc::decode_path_line(std::string(text), false);
            break;
    }
    return 0;
}
