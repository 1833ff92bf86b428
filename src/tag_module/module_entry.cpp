// The tag module's entry (see tag_module.h). The module is linked with -Bsymbolic, so that the
// addresses taken here are its own readers and not the player's forwarders of the same names.
#include "tag_module/tag_module.h"

#include "scanner/extract.h"
#include "tagio/read_tags.h"

namespace {

orrisong::Result<orrisong::tagio::FileTags> read_path_tags(const std::string& path) {
    return orrisong::tagio::read_tags(path);
}

orrisong::Result<orrisong::tagio::FileTags> read_open_tags(orrisong::audio_format::HeadTailFile& file,
                                                           const std::string& path) {
    return orrisong::tagio::read_tags(file, path);
}

const skiffdeck::tag_module::TagReaders kReaders{
    read_path_tags,
    read_open_tags,
    orrisong::tagio::read_dsf_tags,
    orrisong::tagio::read_dff_tags,
    orrisong::tagio::parse_id3v2_revision,
    orrisong::scanner::ogg_file_holds_speex,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const skiffdeck::tag_module::TagReaders*
skiffdeck_tag_module_readers() {
    return &kReaders;
}

static_assert(std::is_same_v<decltype(&skiffdeck_tag_module_readers), skiffdeck::tag_module::TagModuleEntry>);
