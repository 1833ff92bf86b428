// The built-in probe entries: the containers FFmpeg reads for us and the tag blocks that may stand
// ahead of them, each with its start markers and a score test that keeps random bytes out.
#include <algorithm>
#include <cstring>

#include "audio_format/framework/components.h"
#include "audio_format/framework/ffmpeg_reader.h"
#include "audio_format/framework/framework.h"
#include "audio_format/framework/stream_headers.h"
#include "audio_format/framework/tag_blocks.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

using framework::CodecEntry;
using framework::FfmpegComponents;
using framework::ReaderKind;
using framework::ReaderSpec;

// A string_view made from a literal leaves out the terminating zero, so "fLaC" gives a marker of
// exactly four bytes.
std::vector<uint8_t> marker(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> marker(std::initializer_list<uint8_t> bytes) { return bytes; }

// The reader specs below keep the addresses of these objects, so they must last as long as the
// specs do; container() copies the one it needs into its probe entry.
const ContainerInfo kWaveInfo{"wave", "Waveform Audio File Format", 0x100};
const ContainerInfo kFlacInfo{"flac", "Free Lossless Audio Codec Native", 0x102};
const ContainerInfo kIsoMp4Info{"isomp4", "ISO Base Media File Format", 0x103};
const ContainerInfo kOggInfo{"ogg", "Ogg", 0x104};
const ContainerInfo kMp1Info{"mp1", "MPEG Audio Layer 1 Native", 0x105};
const ContainerInfo kMp2Info{"mp2", "MPEG Audio Layer 2 Native", 0x106};
const ContainerInfo kMp3Info{"mp3", "MPEG Audio Layer 3 Native", 0x107};
const ContainerInfo kAdtsInfo{"aac", "Audio Data Transport Stream (ADTS)", 0x108};

// Picks the rows of the decoder table that have a pcm_format. A PCM codec added to that table is
// thereby allowed in WAV and AIFF files without a change here.
std::vector<AVCodecID> pcm_codecs() {
    std::vector<AVCodecID> ids;
    size_t count = 0;
    const framework::CodecEntry* table = framework::codec_table(&count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].pcm_format) ids.push_back(table[i].av_id);
    return ids;
}

// Like the other specs, this is a function-local static: it is built on first use and lasts until
// the program ends. factory_for() depends on that lifetime, because its lambda keeps only a
// reference to the spec.
const ReaderSpec& wave_spec() {
    static const ReaderSpec spec{&kWaveInfo, "wav", ReaderKind::Plain, pcm_codecs()};
    return spec;
}
const ReaderSpec& aiff_spec() {
    static const ReaderSpec spec{&aiff_container_info(), "aiff", ReaderKind::Plain, pcm_codecs()};
    return spec;
}
const ReaderSpec& flac_spec() {
    // The flag makes the reader run FFmpeg's stream analysis at open, which may decode a few
    // frames. ffmpeg_components() therefore counts the first codec list as decoders the build must
    // have; the last list names the parsers.
    static const ReaderSpec spec{&kFlacInfo, "flac", ReaderKind::Plain, {AV_CODEC_ID_FLAC}, true, {AV_CODEC_ID_FLAC}};
    return spec;
}
const ReaderSpec& isomp4_spec() {
    // No stream analysis and no parsers here: the parameters come from the file's own headers. The
    // Mp4 kind makes the reader tell FFmpeg whether to apply the edit list, depending on gapless
    // playback.
    static const ReaderSpec spec{&kIsoMp4Info, "mov", ReaderKind::Mp4, {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC}};
    return spec;
}
const ReaderSpec& ogg_spec() {
    // FFmpeg runs its FLAC parser over the headers of FLAC in Ogg.
    static const ReaderSpec spec{&kOggInfo, "ogg", ReaderKind::Ogg, {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC},
                                 false, {AV_CODEC_ID_FLAC}};
    return spec;
}
const ReaderSpec& mpeg_audio_spec(int layer) {
    // FFmpeg reads all three layers with one demuxer.
    static const std::vector<AVCodecID> codecs{AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
    // The three specs differ only in their ContainerInfo. Each allows all three codecs, because
    // the shared demuxer is not told which layer the probe settled on. The same list serves as
    // decoders and as parsers.
    static const ReaderSpec mp1{&kMp1Info, "mp3", ReaderKind::Plain, codecs, true, codecs};
    static const ReaderSpec mp2{&kMp2Info, "mp3", ReaderKind::Plain, codecs, true, codecs};
    static const ReaderSpec mp3{&kMp3Info, "mp3", ReaderKind::Plain, codecs, true, codecs};
    // A layer other than 1 or 2 gets the layer 3 spec.
    return layer == 1 ? mp1 : layer == 2 ? mp2 : mp3;
}
const ReaderSpec& adts_spec() {
    // The Adts kind makes the reader take the stream's configuration from its first frame header,
    // and watch later headers for a change.
    static const ReaderSpec spec{&kAdtsInfo, "aac", ReaderKind::Adts, {AV_CODEC_ID_AAC}, true, {AV_CODEC_ID_AAC}};
    return spec;
}

// Every built-in reader; a new one is added here as well as registered below.
std::vector<const ReaderSpec*> builtin_reader_specs() {
    // Only ffmpeg_components() walks this list, not the probe. A reader registered below but
    // missing here would still open files, yet its demuxer and parsers would be absent from the
    // component list. Repeats such as the "mp3" demuxer of three specs do no harm, as duplicates
    // are dropped there.
    return {&adts_spec(), &flac_spec(), &isomp4_spec(), &mpeg_audio_spec(1), &mpeg_audio_spec(2), &mpeg_audio_spec(3),
            &aiff_spec(), &wave_spec(), &ogg_spec()};
}

// The lambda captures the spec by reference and may run long after this call, so pass only an
// object that outlives every copy of the factory, such as the statics above.
ReaderFactory factory_for(const ReaderSpec& spec) {
    return [&spec](SourcePtr source, ReaderSettings settings) {
        return framework::open_ffmpeg_reader(spec, std::move(source), std::move(settings));
    };
}

// Frames that follow one another: a run of up to `wanted` frames each starting where the last
// ended, or fewer that end exactly where the stream ends (a very short file). A frame sync in
// random bytes almost never passes, where a lone header check would often.
template <class Parse, class Same>
MediaResult<ProbeScore> score_frame_run(ByteReader& reader, int wanted, Parse parse, Same same) {
    std::span<const uint8_t> bytes = reader.rest();
    // The loop parses this header again at offset 0 and compares it with itself. That is how a
    // condition on a single frame, such as the layer asked for in score_mpeg_audio(), gets tested
    // on the first one too.
    auto first = parse(bytes.data(), bytes.size());
    if (!first) return ProbeScore::unsupported();
    size_t at = 0;
    for (int seen = 0; seen < wanted; ++seen) {
        auto frame = parse(bytes.data() + at, bytes.size() - at);
        if (!frame || !same(*first, *frame)) return ProbeScore::unsupported();
        // The frames must lie whole within the bytes at hand. With three wanted and 417 bytes
        // each, 2000 bytes pass once `at` reaches 1251, and 834 bytes pass because the second
        // frame ends exactly at the end. With 1000 bytes the third frame starts at 834, has 166
        // bytes left and fails.
        if (frame->frame_length > bytes.size() - at) return ProbeScore::unsupported();
        at += frame->frame_length;
        // Leaving here also keeps the next round from parsing zero bytes, which would turn a short
        // but whole file into a refusal.
        if (at == bytes.size()) return ProbeScore::with_confidence(255);
    }
    return ProbeScore::with_confidence(255);
}

MediaResult<ProbeScore> score_mpeg_audio(ByteReader& reader, int layer) {
    // Layer, version and sample rate have to stay the same from frame to frame. Bit rate and
    // padding are not compared, since they change between the frames of an ordinary variable bit
    // rate file.
    return score_frame_run(reader, 3, framework::parse_mpeg_audio_frame,
                           [layer](const framework::MpegAudioFrame& a, const framework::MpegAudioFrame& b) {
                               return a.layer == layer && b.layer == a.layer && b.version == a.version &&
                                      b.sample_rate_index == a.sample_rate_index;
                           });
}

MediaResult<ProbeScore> score_adts(ByteReader& reader) {
    // Only the configs are compared. Frame lengths differ freely in AAC, so they serve to find the
    // next header and not to tell streams apart.
    return score_frame_run(reader, 3, framework::parse_adts_frame,
                           [](const framework::AdtsFrame& a, const framework::AdtsFrame& b) { return a.config == b.config; });
}

MediaResult<ProbeScore> score_wave(ByteReader& reader) {
    // A RIFF file opens with its four-letter marker and a four-byte size, so the form type stands
    // at offset 8. The marker alone would also let in other RIFF files, such as AVI. Fewer than 12
    // bytes end the test with the read's error.
    TRY(auto bytes, reader.read_bytes(12));
    return std::memcmp(bytes.data() + 8, "WAVE", 4) == 0 ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

MediaResult<ProbeScore> score_flac(ByteReader& reader) {
    // After "fLaC" comes the first metadata block's header byte: its top bit says whether the
    // block is the last one, and the lower seven give the type. The mask drops the top bit, so
    // 0x00 and 0x80 both pass, while 0x04, a comment block, does not.
    TRY(auto bytes, reader.read_bytes(5));
    // The first metadata block is always the stream information.
    return (bytes[4] & 0x7F) == 0 ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

MediaResult<ProbeScore> score_ogg(ByteReader& reader) {
    TRY(auto bytes, reader.read_bytes(5));
    return bytes[4] == 0 ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();  // stream structure version
}

MediaResult<ProbeScore> score_isomp4(ByteReader& reader) {
    // Positioned at "ftyp"; a major brand follows.
    TRY(auto bytes, reader.read_bytes(8));
    (void)bytes;
    // Any brand is accepted. The read only makes sure that the marker and four more bytes are
    // there, as a shorter input has already returned its error.
    return ProbeScore::with_confidence(255);
}

// Leaves marker_offset at its default, which suits formats whose marker comes first; the MP4 entry
// changes it after this call and before it is registered.
ProbeEntry container(const ReaderSpec& spec, std::vector<std::string> extensions, std::vector<std::string> mime_types,
                     std::vector<std::vector<uint8_t>> markers, ScoreCallback score) {
    ProbeEntry e;
    e.kind = ProbeEntryKind::Container;
    e.info = *spec.info;
    e.reader_factory = factory_for(spec);
    e.extensions = std::move(extensions);
    e.mime_types = std::move(mime_types);
    e.markers = std::move(markers);
    e.score = std::move(score);
    return e;
}

// Takes no extensions or MIME types: a tag block belongs to no file type of its own, so its
// markers and score alone identify it.
ProbeEntry tag_block(const ContainerInfo& info, TagBlockFactory factory, std::vector<std::vector<uint8_t>> markers,
                     ScoreCallback score) {
    ProbeEntry e;
    e.kind = ProbeEntryKind::TagBlock;
    e.info = info;
    e.tag_block_factory = std::move(factory);
    e.markers = std::move(markers);
    e.score = std::move(score);
    return e;
}

// MPEG audio frame syncs: 0xFF, then 111 + version (00, 10, 11) + layer + protection bit.
std::vector<std::vector<uint8_t>> mpeg_audio_markers(int layer) {
    std::vector<std::vector<uint8_t>> markers;
    // The header stores the layer backwards: 3 for layer 1, 2 for layer 2 and 1 for layer 3. The
    // value 0 never arises for layers 1 to 3, which keeps these markers apart from the ADTS ones,
    // whose layer bits are 0.
    uint8_t layer_bits = static_cast<uint8_t>(4 - layer);
    // Version 1 is the reserved value and is left out, which gives six markers for each layer. For
    // layer 3, version 3 and protection 1 the second byte is 0xE0 | 0x18 | 0x02 | 0x01 = 0xFB.
    for (uint8_t version : {uint8_t(3), uint8_t(2), uint8_t(0)})
        for (uint8_t protection : {uint8_t(0), uint8_t(1)})
            markers.push_back(marker({0xFF, static_cast<uint8_t>(0xE0 | version << 3 | layer_bits << 1 | protection)}));
    return markers;
}

}  // namespace

MediaResult<ProbeScore> score_framework_aiff(ByteReader& reader) {
    // "FORM", size, then "AIFF" or "AIFC".
    TRY(auto bytes, reader.read_bytes(12));
    bool aiff = (bytes[8] == 'A' && bytes[9] == 'I' && bytes[10] == 'F' && (bytes[11] == 'F' || bytes[11] == 'C'));
    return aiff ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

// Uses the same spec as the registered AIFF entry, so a file opened directly gets the same demuxer
// and codec list as one found by the probe.
MediaResult<std::unique_ptr<ContainerReader>> open_framework_aiff_reader(SourcePtr source, ReaderSettings settings) {
    return framework::open_ffmpeg_reader(aiff_spec(), std::move(source), std::move(settings));
}

framework::FfmpegComponents framework::ffmpeg_components() {
    FfmpegComponents components;
    // Appends an item only if the list lacks it, so the first mention decides its place. The
    // generic parameters let one lambda serve both the name lists and the codec id lists.
    auto add = [](auto& list, auto item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    };
    for (const ReaderSpec* spec : builtin_reader_specs()) {
        add(components.demuxers, std::string(spec->demuxer));
        for (AVCodecID id : spec->parsers) add(components.parsers, id);
        // Only these readers open decoders while they read the headers.
        if (spec->read_stream_info)
            for (AVCodecID id : spec->codecs) add(components.decoders, id);
    }
    size_t count = 0;
    const CodecEntry* table = codec_table(&count);
    for (size_t i = 0; i < count; ++i) add(components.decoders, table[i].av_id);
    // Borrowed by our own Monkey's Audio frame decoder and AAC decoder.
    add(components.decoders, AV_CODEC_ID_APE);
    // The ADTS spec has already contributed this id, so the call adds nothing at present; it keeps
    // the AAC decoder's own need listed should that spec change.
    add(components.decoders, AV_CODEC_ID_AAC);
    // Every decoder passes its packets through a bitstream filter, the null one where it names none.
    add(components.bitstream_filters, std::string("null"));
    return components;
}

void register_framework_entries(FormatProbe& probe) {
    // Opening a reader or a decoder and registering the decoders call this as well, so it has to
    // bear being called repeatedly.
    framework::install_log_bridge();
    // The four markers cover both values of the MPEG version bit (0xF0 and 0xF1 against 0xF8 and
    // 0xF9) and of the protection bit, with the layer bits at zero.
    probe.register_entry(container(adts_spec(), {"aac"}, {"audio/aac"},
                                   {marker({0xFF, 0xF1}), marker({0xFF, 0xF9}), marker({0xFF, 0xF0}), marker({0xFF, 0xF8})},
                                   score_adts),
                         1);
    probe.register_entry(container(flac_spec(), {"flac"}, {"audio/flac"}, {marker("fLaC")}, score_flac), 1);
    ProbeEntry mp4 = container(isomp4_spec(), {"mp4", "m4a", "m4p", "m4b", "m4r", "m4v", "mov"},
                               {"audio/mp4", "audio/m4a", "video/mp4"}, {marker("ftyp")}, score_isomp4);
    mp4.marker_offset = 4;  // the box size comes first
    probe.register_entry(std::move(mp4), 1);
    for (int layer : {1, 2, 3}) {
        std::string ext = "mp" + std::to_string(layer);
        // All three layers share one MIME type, so only the extension, the markers and the score
        // tell them apart. The score lambda takes `layer` by value because it runs after the loop
        // is over.
        probe.register_entry(container(mpeg_audio_spec(layer), {ext}, {"audio/mpeg"}, mpeg_audio_markers(layer),
                                       [layer](ByteReader& r) { return score_mpeg_audio(r, layer); }),
                             1);
    }
    probe.register_entry(container(aiff_spec(), {"aiff", "aif", "aifc"},
                                   {"audio/aiff", "audio/x-aiff", " sound/aiff", "audio/x-pn-aiff"}, {marker("FORM")},
                                   score_framework_aiff),
                         1);
    // RF64 is the form of WAV for data past 4 GiB. Its form type stands at the same offset, so
    // score_wave() serves both markers.
    probe.register_entry(container(wave_spec(), {"wav", "wave"}, {"audio/vnd.wave", "audio/x-wav", "audio/wav", "audio/wave"},
                                   {marker("RIFF"), marker("RF64")}, score_wave),
                         1);
    probe.register_entry(container(ogg_spec(), {"ogg", "ogv", "oga", "ogx", "ogm", "spx", "opus"},
                                   {"video/ogg", "audio/ogg", "application/ogg"}, {marker("OggS")}, score_ogg),
                         1);
    // Both APE tag versions begin with the same marker and use the same reader factory; only their
    // score functions separate this entry from the next.
    probe.register_entry(tag_block(framework::apev1_info(), framework::make_ape_tag_reader, {marker("APETAGEX")},
                                   framework::score_apev1),
                         1);
    probe.register_entry(tag_block(framework::apev2_info(), framework::make_ape_tag_reader, {marker("APETAGEX")},
                                   framework::score_apev2),
                         1);
    probe.register_entry(tag_block(framework::id3v1_info(), framework::make_id3v1_reader, {marker("TAG")},
                                   framework::score_id3v1),
                         1);
    probe.register_entry(tag_block(id3v2_container_info(), framework::make_id3v2_reader, {marker("ID3")},
                                   score_id3v2),
                         1);
}

}  // namespace orrisong::audio_format
