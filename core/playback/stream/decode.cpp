#include "playback/stream/decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/saturating.h"
#include "text_encoding/letter_or_digit.h"
#include "text_encoding/utf8.h"
#include "text_encoding/white_space.h"

namespace orrisong::playback {

namespace {

using namespace audio_format;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSignedMax = uint64_t(std::numeric_limits<int64_t>::max());
constexpr size_t kTagTextBytes = 512;

// The end of a packet: its timestamp plus its duration (taken as at most 2^63 - 1), both read as
// signed timestamps, saturating.
uint64_t packet_end(uint64_t ts, uint64_t duration) {
    const auto length = static_cast<int64_t>(std::min(duration, kSignedMax));
    return static_cast<uint64_t>(saturating_add(static_cast<int64_t>(ts), length));
}

// |a - b| of two signed timestamps.
uint64_t timestamp_distance(uint64_t a, uint64_t b) {
    const uint64_t difference = a - b;  // two's complement: the signed difference
    return static_cast<int64_t>(difference) < 0 ? 0 - difference : difference;
}

// Counts attempts that produced nothing and tells when the step must give up.
class StepBudget {
public:
    explicit StepBudget(const std::function<Clock::time_point()>& clock) : clock_(clock), started_(clock()) {}
    bool exhausted_after_idle_attempt() {
        ++idle_;
        return idle_ >= kMaxIdleAttempts || clock_() - started_ >= std::chrono::milliseconds(kStepBudgetMs);
    }

private:
    const std::function<Clock::time_point()>& clock_;
    Clock::time_point started_;
    uint32_t idle_ = 0;
};

// A new stream inside the container: a decoder for the new default track. Returns true when there
// is no audio track left to decode (the track has ended).
Result<bool> start_new_stream(PlaybackStream& stream, FormatSource& format) {
    const TrackRecord* track = format.reader->default_track(TrackKind::Audio);
    if (!track || track->kind != TrackKind::Audio) return true;
    auto made = make_stream_decoder(track->params);
    if (!made) return fail("codec init after a new stream: " + made.error().text());
    format.decoder = std::move(made->decoder);
    stream.codec_label = std::move(made->label);
    format.track_id = track->id;
    format.has_declared_end = false;
    format.decoded_to = track->start_ts;
    format.end_tolerance = 0;
    format.packet_seen = false;
    format.format_settled = false;
    format.first_refusal.reset();
    if (stream.tag_listener) refresh_stream_tags(*stream.tag_listener, format.reader->metadata());
    return false;
}

}  // namespace

namespace {

// Drops what is left of the resampler's start-up from the samples appended to `out` after `before`.
void trim_resampler_startup(PlaybackStream& stream, std::vector<float>& out, size_t before) {
    const uint64_t drop = std::min<uint64_t>(stream.resampler_trim, out.size() - before);
    if (drop > 0) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before),
                  out.begin() + static_cast<std::ptrdiff_t>(before + drop));
        stream.resampler_trim -= drop;
    }
}

// The resampler's tail, without the start-up a track shorter than the delay has not yet given up.
Status drain_resampler(PlaybackStream& stream, std::vector<float>& out) {
    const size_t before = out.size();
    if (auto drained = Resampler::drain(stream.resampler, out); !drained)
        return fail("resampler tail: " + drained.error().text());
    trim_resampler_startup(stream, out, before);
    return {};
}

}  // namespace

Status resample_into(PlaybackStream& stream, std::span<const float> input, std::vector<float>& out) {
    const size_t before = out.size();
    TRY_VOID(Resampler::process(stream.resampler, input, out));
    trim_resampler_startup(stream, out, before);
    return {};
}

namespace {

// The decoded buffer's rate and channels become the stream's source format. A change of either
// drains the old resampler into `out` and builds one for the new format.
Status settle_format(PlaybackStream& stream, FormatSource& format, const DecodedAudio& audio, std::vector<float>& out,
                     uint32_t device_rate, const SpeakerLayout& device_layout, const StretchSettings& settings) {
    const uint32_t channels = audio.channels().count();
    const uint32_t rate = audio.sample_rate();
    stream.source_layout = layout_from_channels(audio.channels());
    if (channels != stream.source_channels || rate != stream.source_rate) {
        TRY_VOID(drain_resampler(stream, out));
        stream.source_channels = channels;
        stream.source_rate = rate;
        auto resampler = Resampler::take_or_create(stream.resampler_ahead, effective_source_rate(settings, rate),
                                                   device_rate, static_cast<uint32_t>(device_layout.size()));
        if (!resampler) return fail("resampler init: " + resampler.error().text());
        stream.resampler = std::move(*resampler);
        stream.resampler_trim = Resampler::delay_samples(stream.resampler);
    }
    format.format_settled = true;
    return {};
}

// The packet loop: returns whether the track has ended.
Result<bool> decode_packets(PlaybackStream& stream, FormatSource& format, std::vector<float>& out,
                            std::vector<float>& scratch, uint32_t device_rate, const SpeakerLayout& device_layout,
                            const StretchSettings& settings) {
    StepBudget budget(stream.step_clock);
    MediaPacket& packet = format.packet;
    while (true) {
        auto next = format.reader->next_packet(packet);
        if (!next) {
            const MediaError& error = next.error();
            if (error.kind() == MediaErrorKind::ResetRequired) {
                TRY(bool no_track, start_new_stream(stream, format));
                if (no_track) return true;
                if (budget.exhausted_after_idle_attempt()) return false;
                continue;
            }
            if (error.is_unexpected_eof() && format.has_declared_end && format.end_tolerance != 0 &&
                timestamp_distance(format.declared_end, format.decoded_to) <= format.end_tolerance) {
                log::warn(kDecodeLogTarget, "stray bytes after the last frame; ending the track there",
                          {{"decoded_to", format.decoded_to}, {"declared_end", format.declared_end}});
                return true;
            }
            return fail("next_packet: " + error.text());
        }
        if (!*next) {
            // Nothing decoded from the start to the end of a track that declares a length: a file
            // this build cannot decode (a variety the decoder does not know, or every packet
            // damaged) fails instead of ending as if it were empty.
            if (format.from_start && !format.packet_seen && format.has_declared_end &&
                format.declared_end > format.decoded_to) {
                return fail("decode: nothing in the track could be decoded" +
                            (format.first_refusal ? " (" + *format.first_refusal + ")" : std::string()));
            }
            return true;
        }

        if (packet.track_id != format.track_id) {
            if (budget.exhausted_after_idle_attempt()) return false;
            continue;
        }

        auto decoded = format.decoder->decode_packet(packet);
        if (!decoded) {
            const MediaError& error = decoded.error();
            if (error.kind() == MediaErrorKind::Decode) {
                log::warn(kDecodeLogTarget, "decode error, skipping packet", {{"error", error.text()}});
                if (!format.packet_seen && !format.first_refusal) format.first_refusal = error.text();
            } else if (error.kind() == MediaErrorKind::ResetRequired) {
                format.format_settled = false;
            } else {
                return fail("decode fatal: " + error.text());
            }
            if (budget.exhausted_after_idle_attempt()) return false;
            continue;
        }
        const DecodedAudio& audio = **decoded;

        if (packet.ts < format.discard_before) {
            // A pre-roll packet after a seek: it only primes the decoder.
            format.decoded_to = packet_end(packet.ts, packet.dur);
            if (budget.exhausted_after_idle_attempt()) return false;
            continue;
        }
        format.discard_before = 0;
        format.decoded_to = packet_end(packet.ts, packet.dur);
        format.end_tolerance = format.packet_seen ? std::max(format.end_tolerance, packet.dur) : packet.dur;
        format.packet_seen = true;
        stream.packet_bytes += packet.data.size();
        stream.decoded_frames += audio.frames();

        // Settled once per decoder, and again whenever a buffer's rate or channel count no longer
        // matches (a stream that changes without signalling it must not be mixed with the old layout).
        if (!format.format_settled || audio.channels().count() != stream.source_channels ||
            audio.sample_rate() != stream.source_rate) {
            TRY_VOID(settle_format(stream, format, audio, out, device_rate, device_layout, settings));
        }

        format.sample_buffer.clear();
        audio.append_interleaved_f32(format.sample_buffer);
        scratch.clear();
        mixer_for(stream.mixer_cache, stream.source_layout, device_layout).apply(format.sample_buffer, scratch);
        if (auto processed = resample_into(stream, scratch, out); !processed)
            return fail("resample: " + processed.error().text());
        return false;
    }
}

bool is_tag_key(std::string_view key, std::string_view wanted) {
    if (key.size() != wanted.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != wanted[i]) return false;
    }
    return true;
}

}  // namespace

uint32_t effective_source_rate(const StretchSettings& settings, uint32_t rate) {
    const float s = settings.preserve_pitch ? 1.0f : settings.speed;
    if (settings.pitch != 0.0f) {
        const double x = std::pow(2.0, double(settings.pitch) / 12.0) * (double(s) * double(rate));
        double y = std::round(x / 10.0) * 10.0;  // half away from zero
        if (!(y >= 10.0)) y = 10.0;              // also NaN
        return saturating_trunc<uint32_t>(y);
    }
    float y = s * static_cast<float>(rate);
    if (!(y >= 1.0f)) y = 1.0f;  // also NaN
    return saturating_trunc<uint32_t>(y);
}

std::optional<std::string> sanitize_tag_text(std::string_view text) {
    if (text.size() > kTagTextBytes) {
        size_t cut = kTagTextBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    std::u32string chars;
    chars.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const text_encoding::CodePoint cp = text_encoding::code_point_at(text, i);
        i += cp.length;
        const bool control = cp.value <= 0x1F || (cp.value >= 0x7F && cp.value <= 0x9F);
        chars.push_back(control ? U' ' : cp.value);
    }
    size_t begin = 0, end = chars.size();
    while (begin < end && text_encoding::is_white_space(chars[begin])) ++begin;
    while (end > begin && text_encoding::is_white_space(chars[end - 1])) --end;
    const std::u32string_view kept(chars.data() + begin, end - begin);
    if (std::none_of(kept.begin(), kept.end(), text_encoding::is_letter_or_digit)) return std::nullopt;
    std::string out;
    for (char32_t c : kept) text_encoding::append_code_point(out, c);
    return out;
}

void refresh_stream_tags(TagListener& listener, MetadataQueue& queue) {
    const size_t held = queue.size();
    queue.skip_to_latest();
    std::optional<std::string> artists;
    std::optional<std::string> title;
    if (!queue.empty() && !(held == 1 && listener.seen_revision)) {
        for (const Tag& tag : queue.current()->tags) {
            if (is_tag_key(tag.key, "ARTIST")) {
                auto value = sanitize_tag_text(tag.value);
                if (!value) continue;
                if (!artists) {
                    artists = std::move(value);
                } else if (artists->size() <= kTagTextBytes - 1) {
                    *artists += "; ";
                    *artists += *value;
                }
            } else if (is_tag_key(tag.key, "TITLE") && !title) {
                title = sanitize_tag_text(tag.value);
            }
        }
        if (artists) artists = sanitize_tag_text(*artists);
    }
    listener.seen_revision = held > 0;
    if (listener.callback) listener.callback(std::move(title), std::move(artists));
}

Result<bool> decode_next(PlaybackStream& stream, std::vector<float>& out, std::vector<float>& scratch,
                         uint32_t device_rate, const SpeakerLayout& device_layout) {
    const size_t start_length = out.size();
    const StretchSettings settings{stream.speed, stream.pitch, stream.preserve_pitch};
    if (device_layout.empty()) return fail("decode_next: the device layout has no channels");

    if (stream.tag_listener && !stream.tag_listener->started) {
        if (auto* format = std::get_if<FormatSource>(&stream.source)) {
            stream.tag_listener->started = true;
            refresh_stream_tags(*stream.tag_listener, format->reader->metadata());
        }
    }

    bool ended = false;
    if (auto* format = std::get_if<FormatSource>(&stream.source)) {
        TRY(bool format_ended, decode_packets(stream, *format, out, scratch, device_rate, device_layout, settings));
        ended = format_ended;
    } else if (auto* dsd = std::get_if<DsdSource>(&stream.source)) {
        TRY(bool dsd_ended, decode_dsd_block(stream, *dsd, out, scratch, device_rate, device_layout, settings));
        ended = dsd_ended;
    } else {
        // A Dop source: nothing here packs DSD into PCM frames, and the text is the fixed one.
        return fail("decode_next called on a DoP stream (use decode_dop_block)");
    }

    // Finish: the resampler's tail once at the end, then the time-stretch stage, which decides for
    // itself whether it is engaged (with the stream's default settings it is not).
    bool drained_now = false;
    if (ended && !stream.drained) {
        stream.drained = true;
        drained_now = true;
        TRY_VOID(drain_resampler(stream, out));
    }
    StretchStageInput stage;
    stage.speed = stream.speed;
    stage.pitch = stream.pitch;
    stage.gain = stream.gain;
    stage.preserve_pitch = stream.preserve_pitch;
    stage.source_rate = stream.source_rate;
    stage.effective_rate = effective_source_rate(settings, stream.source_rate);
    stage.output_rate = device_rate;
    stage.output_channels = device_layout.size();
    // The resampler's start-up is already dropped (resample_into): the stage has none to skip.
    stage.resampler_delay = 0;
    stage.drained = drained_now;
    TRY_VOID(run_stretch_stage(stage, stream.stretch, out, start_length));
    return ended;
}

}  // namespace orrisong::playback
