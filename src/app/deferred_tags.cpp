// The engine's tag readers in the player: forwarders to the tag module, opened beside the executable
// on the first call (see tag_module/tag_module.h). Only the player's executable holds them; with them
// it links none of the engine's readers that call the tag library, and so not the library.
#include "common/log.h"
#include "common/shared_library.h"
#include "scanner/extract.h"
#include "tag_module/tag_module.h"
#include "tagio/dsd_tags.h"
#include "tagio/id3v2_revision.h"
#include "tagio/read_tags.h"

namespace {

using skiffdeck::tag_module::TagReaders;

constexpr std::string_view kLogTarget = "orrisong_skiffdeck::tag_module";

// The module's readers, or why it could not be opened (logged once). Never closed: its readers may
// run on any thread until the process ends.
const orrisong::Result<const TagReaders*>& readers() {
    static const orrisong::Result<const TagReaders*> opened = []() -> orrisong::Result<const TagReaders*> {
        auto fail = [](std::string why) {
            orrisong::log::error(kLogTarget, "cannot open the tag module; tags are not read", {{"error", why}});
            return orrisong::fail("tag module: " + std::move(why));
        };
        auto module = orrisong::SharedLibrary::open_beside_executable(skiffdeck::tag_module::kTagModuleName);
        if (!module) return fail(module.error().text());
        skiffdeck::tag_module::TagModuleEntry entry = nullptr;
        if (auto found = module->resolve(entry, skiffdeck::tag_module::kTagModuleEntry); !found) {
            return fail(found.error().text());
        }
        return entry();
    }();
    return opened;
}

orrisong::audio_format::MediaError media_error(const orrisong::Error& error) {
    return orrisong::audio_format::MediaError::unsupported(error.text());
}

}  // namespace

namespace orrisong::tagio {

Result<FileTags> read_tags(const std::string& path) {
    const auto& module = readers();
    if (!module) return fail(module.error());
    return (*module)->read_tags(path);
}

Result<FileTags> read_tags(audio_format::HeadTailFile& file, const std::string& path) {
    const auto& module = readers();
    if (!module) return fail(module.error());
    return (*module)->read_open_tags(file, path);
}

audio_format::MediaResult<DsdTags> read_dsf_tags(audio_format::BufferedSource& file) {
    const auto& module = readers();
    if (!module) return fail(media_error(module.error()));
    return (*module)->read_dsf_tags(file);
}

audio_format::MediaResult<DsdTags> read_dff_tags(audio_format::BufferedSource& file) {
    const auto& module = readers();
    if (!module) return fail(media_error(module.error()));
    return (*module)->read_dff_tags(file);
}

audio_format::MediaResult<audio_format::MetadataRevision> parse_id3v2_revision(
    std::span<const uint8_t> tag, const audio_format::TagBlockSettings& settings) {
    const auto& module = readers();
    if (!module) return fail(media_error(module.error()));
    return (*module)->parse_id3v2_revision(tag, settings);
}

}  // namespace orrisong::tagio

namespace orrisong::scanner {

bool ogg_file_holds_speex(const std::string& path) {
    const auto& module = readers();
    // A guess that cannot be made keeps the file, as a failed one does.
    return module && (*module)->ogg_file_holds_speex(path);
}

}  // namespace orrisong::scanner
