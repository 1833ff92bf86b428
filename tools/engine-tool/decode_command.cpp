// engine-tool decode [OPTIONS] [--] FILE --rate R --channels C [--seek MS] [--speed S] [--pitch P]
//                    [--preserve-pitch] -o OUT.wav
// Opens FILE as the player does, optionally seeks (clamped to the track as the player clamps it),
// runs decode_next to the end at the given device rate and channel count (the default speaker layout
// for that count) and writes what it produced as a 32-bit float WAV file. After "--" every argument
// is a file name, also one that begins with "-". An output that is the input file is refused before
// anything is written. Exits 1 when the decode fails or gives no audio at all.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine_messages.h"
#include "command.h"
#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"

namespace {

using namespace orrisong::playback;

constexpr uint32_t kMaxChannels = 64;

struct Options {
    std::string input;
    std::string output;
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::optional<uint64_t> seek_ms;
    float speed = 1.0f;
    float pitch = 0.0f;
    bool preserve_pitch = false;
};

std::optional<uint64_t> parse_unsigned(const std::string& text, uint64_t max) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
    return value;
}

std::optional<float> parse_float(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Fills `options` from the arguments; false (after a message) when they do not make sense.
bool parse_options(const std::vector<std::string>& args, Options& options) {
    bool only_files = false;  // after "--"
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_files && arg == "--") {
            only_files = true;
            continue;
        }
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "error: %s needs a value\n", arg.c_str());
                return nullptr;
            }
            return &args[++i];
        };
        if (only_files || arg.empty() || arg[0] != '-') {
            if (!options.input.empty()) {
                std::fprintf(stderr, "error: more than one input file\n");
                return false;
            }
            options.input = arg;
        } else if (arg == "--rate" || arg == "--channels" || arg == "--seek") {
            const std::string* text = value();
            if (!text) return false;
            const uint64_t max = arg == "--rate" ? 4000000 : arg == "--channels" ? kMaxChannels
                                                                                 : std::numeric_limits<uint64_t>::max();
            auto number = parse_unsigned(*text, max);
            if (!number || (arg != "--seek" && *number == 0)) {
                std::fprintf(stderr, "error: bad value for %s: %s\n", arg.c_str(), text->c_str());
                return false;
            }
            if (arg == "--rate") options.rate = static_cast<uint32_t>(*number);
            else if (arg == "--channels") options.channels = static_cast<uint32_t>(*number);
            else options.seek_ms = *number;
        } else if (arg == "--speed" || arg == "--pitch") {
            const std::string* text = value();
            if (!text) return false;
            auto number = parse_float(*text);
            if (!number || (arg == "--speed" && *number <= 0.0f)) {
                std::fprintf(stderr, "error: bad value for %s: %s\n", arg.c_str(), text->c_str());
                return false;
            }
            (arg == "--speed" ? options.speed : options.pitch) = *number;
        } else if (arg == "--preserve-pitch") {
            options.preserve_pitch = true;
        } else if (arg == "-o") {
            const std::string* text = value();
            if (!text) return false;
            options.output = *text;
        } else {
            std::fprintf(stderr, "error: unknown option %s (a file name that begins with \"-\" goes after \"--\")\n",
                         arg.c_str());
            return false;
        }
    }
    if (options.input.empty() || options.output.empty() || options.rate == 0 || options.channels == 0) {
        std::fprintf(stderr,
                     "usage: engine-tool decode [--] FILE --rate R --channels C [--seek MS] [--speed S] [--pitch P] "
                     "[--preserve-pitch] -o OUT.wav\n");
        return false;
    }
    return true;
}

// A 32-bit float WAV file written as the samples come; the sizes are filled in at the end.
class FloatWavWriter {
public:
    static constexpr uint64_t kHeaderBytes = 58;  // RIFF, fmt (18-byte body), fact and data headers

    FloatWavWriter(std::FILE* file, uint32_t rate, uint32_t channels) : file_(file), rate_(rate), channels_(channels) {
        write_header(0);
    }

    // The largest data chunk the 32-bit sizes of the header can describe, in whole frames.
    uint64_t max_data_bytes() const {
        const uint64_t frame_bytes = uint64_t(channels_) * 4;
        const uint64_t most = std::numeric_limits<uint32_t>::max() - (kHeaderBytes - 8);
        return most / frame_bytes * frame_bytes;
    }

    // Appends whole frames. False when a write fails, or when the samples do not all fit: then as
    // many whole frames as fit are written, and the header finish() writes describes them.
    bool append(const std::vector<float>& samples) {
        // A step may produce nothing (a skipped packet); fwrite must not see an empty vector's null data.
        if (samples.empty()) return true;
        const uint64_t room = (max_data_bytes() - data_bytes_) / sizeof(float);
        const size_t count = static_cast<size_t>(std::min<uint64_t>(samples.size(), room));
        const size_t written = count == 0 ? 0 : std::fwrite(samples.data(), sizeof(float), count, file_);
        data_bytes_ += uint64_t(written) * sizeof(float);
        return written == samples.size();
    }

    bool full() const { return data_bytes_ >= max_data_bytes(); }
    uint64_t frames() const { return data_bytes_ / (uint64_t(channels_) * 4); }

    bool finish() {
        return std::fseek(file_, 0, SEEK_SET) == 0 && write_header(data_bytes_) && std::fflush(file_) == 0;
    }

private:
    void put16(uint16_t v) { bytes_.push_back(uint8_t(v)); bytes_.push_back(uint8_t(v >> 8)); }
    void put32(uint32_t v) { put16(uint16_t(v)); put16(uint16_t(v >> 16)); }
    void put_tag(const char* tag) { bytes_.insert(bytes_.end(), tag, tag + 4); }

    bool write_header(uint64_t data_bytes) {
        const uint32_t frame_bytes = channels_ * 4;
        bytes_.clear();
        put_tag("RIFF");
        put32(uint32_t(kHeaderBytes - 8 + data_bytes));  // data_bytes is at most max_data_bytes()
        put_tag("WAVE");
        put_tag("fmt ");
        put32(18);
        put16(3);  // IEEE float
        put16(uint16_t(channels_));
        put32(rate_);
        put32(rate_ * frame_bytes);
        put16(uint16_t(frame_bytes));
        put16(32);
        put16(0);
        put_tag("fact");
        put32(4);
        put32(uint32_t(data_bytes / frame_bytes));
        put_tag("data");
        put32(uint32_t(data_bytes));
        return std::fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size();
    }

    std::FILE* file_;
    uint32_t rate_;
    uint32_t channels_;
    uint64_t data_bytes_ = 0;
    std::vector<uint8_t> bytes_;
};

int run_decode(const std::vector<std::string>& args) {
    Options options;
    if (!parse_options(args, options)) return 2;

    auto opened = PlaybackStream::open(options.input);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    PlaybackStream& stream = *opened;
    stream.speed = options.speed;
    stream.pitch = options.pitch;
    stream.preserve_pitch = options.preserve_pitch;

    if (options.seek_ms) {
        // Clamped and applied as the player applies a start position.
        const uint64_t target = skiffdeck::audio::clamp_start_ms(*options.seek_ms, stream.duration_ms);
        if (target != 0) {
            stream.seek(target);
            stream.reset();
        }
    }

    // Opening the output for writing empties it: an output that is the input would destroy it.
    std::error_code same_error;
    if (std::filesystem::equivalent(options.input, options.output, same_error)) {
        std::fprintf(stderr, "error: the output %s is the input file\n", options.output.c_str());
        return 2;
    }
    std::FILE* file = std::fopen(options.output.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "error: cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
        return 1;
    }
    FloatWavWriter wav(file, options.rate, options.channels);
    const SpeakerLayout layout = layout_for_channel_count(options.channels);
    std::vector<float> out;
    std::vector<float> scratch;
    int status = 0;
    while (true) {
        out.clear();
        auto step = decode_next(stream, out, scratch, options.rate, layout);
        if (!wav.append(out)) {
            if (wav.full()) {
                std::fprintf(stderr, "error: %s is full: a WAV file holds at most 4 GiB; the audio is cut there\n",
                             options.output.c_str());
            } else {
                std::fprintf(stderr, "error: cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
            }
            status = 1;
            break;
        }
        if (!step) {
            std::fprintf(stderr, "error: decoding %s failed: %s\n", options.input.c_str(), step.error().text().c_str());
            status = 1;
            break;
        }
        if (*step) break;
    }
    const bool finished = wav.finish();
    if (std::fclose(file) != 0 || !finished) {
        std::fprintf(stderr, "error: cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
        status = 1;
    }
    if (status != 0) return status;
    if (wav.frames() == 0) {
        std::fprintf(stderr, "error: %s gave no audio\n", options.input.c_str());
        return 1;
    }
    std::printf("%s: %llu frames at %u Hz, %u channels, codec %s\n", options.output.c_str(),
                static_cast<unsigned long long>(wav.frames()), options.rate, options.channels,
                stream.codec_label.value_or("none").c_str());
    return 0;
}

ENGINE_TOOL_COMMAND("decode",
                    "[--] FILE --rate R --channels C [--seek MS] [--speed S] [--pitch P] [--preserve-pitch] -o OUT.wav",
                    run_decode);

}  // namespace
