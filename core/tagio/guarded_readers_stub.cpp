// Placeholder until the guarded AIFF and ID3v2 readers are built: the ID3v2 reader skips the tag
// block whole, the AIFF reader refuses.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {
class SkippingId3v2Reader final : public TagBlockReader {
public:
    explicit SkippingId3v2Reader(SourcePtr source) : source_(std::move(source)) {}
    const ContainerInfo& metadata_info() const override { return id3v2_container_info(); }
    MediaResult<MetadataRevision> read_all() override {
        uint8_t header[10];
        TRY_VOID(source_->read_exact(header));
        uint32_t size = uint32_t(header[6] & 0x7f) << 21 | uint32_t(header[7] & 0x7f) << 14 |
                        uint32_t(header[8] & 0x7f) << 7 | uint32_t(header[9] & 0x7f);
        if (header[5] & 0x10) size += 10;  // footer
        TRY_VOID(source_->ignore(size));
        return MetadataRevision{};
    }
    SourcePtr into_source() override { return std::move(source_); }

private:
    SourcePtr source_;
};
}  // namespace

MediaResult<std::unique_ptr<TagBlockReader>> make_guarded_id3v2_reader(SourcePtr source, TagBlockSettings) {
    return std::unique_ptr<TagBlockReader>(new SkippingId3v2Reader(std::move(source)));
}
MediaResult<std::unique_ptr<ContainerReader>> make_guarded_aiff_reader(SourcePtr, ReaderSettings) {
    return fail(MediaError::unsupported("aiff: reader not available"));
}
}  // namespace orrisong::audio_format
