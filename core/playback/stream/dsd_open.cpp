/*
 * Builds a PlaybackStream from a DSF or DFF file. The header is parsed first, the file is then
 * moved to the audio data, and the header's facts go into either a converter source or a
 * DSD-over-PCM source, which takes over both the file and the header record. The frame count
 * worked out here is what the decode step counts down to find the end of the track.
 */
#include <limits>

#include "audio_format/dsd/dsd_to_pcm.h"
#include "audio_format/dsd/parser.h"
#include "playback/stream/dsd_stream.h"

namespace orrisong::playback {

namespace dsd = audio_format::dsd;

uint64_t dsd_frames_from(const DsdStreamInfo& info, uint64_t offset) {
    // The largest value acts as no limit: the decode step takes the smaller of this and what the
    // converter gave.
    if (info.sample_count == 0) return std::numeric_limits<uint64_t>::max();
    const uint64_t total = info.sample_count / dsd::kDecimation;
    // The channel bytes before the offset as output frames: 8 bits a byte, 64 bits a frame.
    const uint64_t before = info.channel_bytes_before(offset) / (dsd::kDecimation / 8);
    // With 6400 samples and 80 channel bytes before the offset, 100 - 80 / 8 leaves 90 frames; an
    // offset past the declared samples gives 0 instead of wrapping round.
    return total > before ? total - before : 0;
}

Result<PlaybackStream> open_dsd_source(std::unique_ptr<audio_format::MediaSource> file, DsdContainer container,
                                       uint64_t fir_taps, bool dop) {
    // The header is read through a buffer over the file, which stays ours for the audio reads.
    dsd::DsdResult<DsdStreamInfo> parsed = [&] {
        // Buffer and borrowed source end with this lambda, so neither still refers to the file
        // when it is moved into the stream source below.
        audio_format::BufferedSource header(std::make_unique<dsd::BorrowedSource>(*file));
        return container == DsdContainer::Dsf ? dsd::parse_dsf(header) : dsd::parse_dff(header);
    }();
    if (!parsed) return fail(std::string(container == DsdContainer::Dsf ? "dsf" : "dff") + " parse: " + parsed.error().text());
    DsdStreamInfo info = std::move(*parsed);
    // Buffered header reads leave the file at no useful position, and the decode step reads from
    // wherever it stands, so it must be placed here.
    if (auto placed = file->seek(info.data_offset); !placed) return fail("dsd seek to data: " + placed.error().text());

    // These values are taken now because the header record is moved away below.
    const uint32_t channels = info.channels();
    SpeakerLayout layout = dsd_source_layout(info, container);
    const uint64_t duration_ms = dsd_duration_ms(info);
    std::string label = dsd::dsd_codec_label(info.sample_rate);

    StreamSource source;
    if (dop) {
        DopSource dop_source;
        dop_source.read_buffer.reserve(kDsdStepBytes);
        dop_source.packer = dsd::DopPacker::create(channels, info.block_size, info.sample_rate, info.lsb_first);
        dop_source.info = std::move(info);
        dop_source.file = std::move(file);
        source = std::move(dop_source);
    } else {
        DsdSource dsd_source;
        dsd_source.read_buffer.reserve(kDsdStepBytes);
        dsd_source.pcm_buffer.reserve(kDsdStepBytes);
        dsd_source.converter =
            dsd::design_dsd_filter(channels, info.block_size, info.sample_rate, info.lsb_first, fir_taps);
        dsd_source.info = std::move(info);
        dsd_source.file = std::move(file);
        dsd_source.fir_taps = fir_taps;
        // This reads the record at its new place; the local one was moved from just above.
        dsd_source.frames_left = dsd_frames_from(dsd_source.info, 0);
        source = std::move(dsd_source);
    }

    PlaybackStream stream(std::move(source));
    stream.duration_ms = duration_ms;
    stream.source_layout = std::move(layout);
    stream.codec_label = std::move(label);
    stream.source_channels = channels;
    return stream;
}

Result<PlaybackStream> open_dsd_stream(const std::string& path, DsdContainer container, uint64_t fir_taps, bool dop) {
    auto file = audio_format::FileSource::open(path);
    if (!file) return fail("open: " + file.error().text());
    return open_dsd_source(std::move(*file), container, fir_taps, dop);
}

}  // namespace orrisong::playback
