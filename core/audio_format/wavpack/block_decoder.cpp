#include "audio_format/wavpack/block_decoder.h"

#include <wavpack/wavpack.h>

#include <memory>
#include <string>

namespace orrisong::audio_format::wavpack {
namespace {

struct ContextCloser {
    void operator()(WavpackContext* context) const { WavpackCloseFile(context); }
};

}  // namespace

Result<DecodedBlock> decode_block(std::span<const uint8_t> block, uint32_t block_samples, uint16_t version,
                                  uint32_t max_channels, std::vector<int32_t>& words) {
    // libwavpack fills at most 80 bytes of error text.
    char error[128] = {};
    // The raw decoder only reads the block, whatever its parameter type says. The stored block
    // checksum is not verified, since the block may be a copy with changed flags; the check value
    // of the decoded samples is.
    std::unique_ptr<WavpackContext, ContextCloser> context(
        WavpackOpenRawDecoder(const_cast<uint8_t*>(block.data()), static_cast<int32_t>(block.size()), nullptr, 0,
                              static_cast<int16_t>(version), error, OPEN_NO_CHECKSUM, 0));
    if (!context) return fail(Error{error[0] != '\0' ? std::string(error) : std::string("cannot open the block")});

    const int channels = WavpackGetNumChannels(context.get());
    if (channels <= 0) return fail(Error{"the block has no channels"});
    if (static_cast<uint32_t>(channels) > max_channels) return DecodedBlock{static_cast<uint32_t>(channels), 0};

    words.resize(size_t(channels) * block_samples);
    const uint32_t frames = WavpackUnpackSamples(context.get(), words.data(), block_samples);
    if (WavpackGetNumErrors(context.get()) > 0) return fail(Error{"decoded samples do not match the check value"});
    if (frames != block_samples) return fail(Error{"the block decodes to fewer samples than its header says"});
    return DecodedBlock{static_cast<uint32_t>(channels), frames};
}

}  // namespace orrisong::audio_format::wavpack
