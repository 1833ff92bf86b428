// Time to decode and parse a 16 MiB playlist (the largest the player reads), in each encoding the
// decoder meets: BOM-less UTF-8 (the common case, no copy), UTF-8 with a mark, UTF-16LE with a mark,
// and legacy code pages that go through the charset guess. "Typical" playlists reach the entry limit
// after about 1.5 MiB; "worst" ones spread fewer entries over the whole 16 MiB, so that the parser
// walks every line.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <iconv.h>

#include "scanner/m3u.h"
#include "text_encoding/text_encoding.h"

using namespace orrisong;

namespace {

constexpr std::size_t kPlaylistBytes = 16 * 1024 * 1024;

std::string typical_playlist(const std::string& artist, const std::string& folder) {
    std::string text = "#EXTM3U\n#PLAYLIST:Everything\n";
    for (int i = 0; text.size() < kPlaylistBytes - 512; ++i) {
        const std::string n = std::to_string(i);
        text += "#EXTINF:" + std::to_string(120 + i % 300) + "," + artist + " - " + folder + " " + n + "\n";
        text += "D:\\" + folder + "\\" + artist + "\\" + folder + " " + n + ".flac\n";
    }
    return text;
}

// Fewer entries than the limit, each after long directive and comment lines.
std::string worst_playlist(const std::string& artist, const std::string& folder) {
    std::string text = "#EXTM3U\n";
    const std::string filler = "# " + std::string(2000, 'x') + "\n";
    for (int i = 0; text.size() < kPlaylistBytes - 4096; ++i) {
        const std::string n = std::to_string(i);
        text += filler;
        text += "#EXTINF:" + std::to_string(120 + i % 300) + " tvg-id=" + n + "," + artist + " - " + folder + " " + n + "\n";
        text += "  D:\\" + folder + "\\" + artist + "\\" + folder + " " + n + ".flac  \r\n";
    }
    return text;
}

std::string encode(const std::string& utf8, const char* code_page) {
    iconv_t cd = iconv_open(code_page, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t o_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) throw std::runtime_error("not encodable");
    iconv_close(cd);
    out.resize(out.size() - o_left);
    return out;
}

std::string cut(std::string bytes) {
    // Keep whole lines within the 16 MiB cap.
    if (bytes.size() > kPlaylistBytes) bytes.resize(bytes.rfind('\n', kPlaylistBytes - 1) + 1);
    return bytes;
}

enum Variant : int64_t { Utf8, Utf8Mark, Utf16Le, Cp1252, ShiftJis, Gb18030, Garbage };

// Bytes that fit no encoding: the converter's error path runs for much of the input.
std::string garbage() {
    std::string bytes(kPlaylistBytes, '\0');
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>((state >> 24) % 64 == 0 ? '\n' : 0x80 | (state >> 24));
    }
    return bytes;
}

std::string make_bytes(Variant variant, bool worst) {
    auto make = [&](const std::string& artist, const std::string& folder) {
        return worst ? worst_playlist(artist, folder) : typical_playlist(artist, folder);
    };
    switch (variant) {
        case Utf8: return cut(make("Björk", "Música"));
        case Utf8Mark: return cut("\xEF\xBB\xBF" + make("Björk", "Música"));
        case Utf16Le: return cut("\xFF\xFE" + encode(make("Björk", "Música"), "UTF-16LE"));
        case Cp1252: return cut(encode(make("Françoise Hardy", "Musique"), "CP1252"));
        case ShiftJis: return cut(encode(make("宇多田ヒカル", "音楽"), "SHIFT_JIS"));
        case Gb18030: return cut(encode(make("周杰伦", "音乐"), "GB18030"));
        case Garbage: return garbage();
    }
    return {};
}

void BM_DecodeAndParse(benchmark::State& state) {
    const auto variant = static_cast<Variant>(state.range(0));
    const bool worst = state.range(1) != 0;
    const std::string bytes = make_bytes(variant, worst);
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto text = text_encoding::decode_text(bytes);
        const auto playlist = scanner::parse_m3u(text.text());
        entries = playlist.entries.size();
        benchmark::DoNotOptimize(playlist.entries.data());
    }
    static const char* const kNames[] = {"utf8", "utf8+mark", "utf16le+mark", "cp1252", "shift_jis", "gb18030", "garbage"};
    state.SetLabel(std::string(kNames[variant]) + (variant == Garbage ? "" : worst ? " worst" : " typical") + ", " +
                   std::to_string(entries) + " entries");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeAndParse)
    ->ArgsProduct({{Utf8, Utf8Mark, Utf16Le, Cp1252, ShiftJis, Gb18030}, {0, 1}})
    ->Args({Garbage, 0})
    ->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
    const std::string text = cut(state.range(0) ? worst_playlist("Björk", "Música") : typical_playlist("Björk", "Música"));
    for (auto _ : state) {
        const auto playlist = scanner::parse_m3u(text);
        benchmark::DoNotOptimize(playlist.entries.data());
    }
    state.SetLabel(state.range(0) ? "worst" : "typical");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
