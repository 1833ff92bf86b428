// engine-tool tags FILE: reads the file's tags as the player's metadata worker does and prints the
// kind, the label, the primary tag's items and pictures, and the audio properties. DSF and DFF
// files (told by tag reading, from their content or their extension) print their DSD tags. A
// failure prints its error text on standard error and exits with 1.
#include <cstdio>
#include <string>

#include "command.h"
#include "tagio/read_tags.h"
#include "tagio/track_tags.h"

namespace {

using namespace orrisong;

// Keeps a multi-line text on one output line. The NUL has to be replaced as well, because callers
// hand the result to printf through c_str(), which would end the text there. All other characters
// pass unchanged.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') out += "\\0";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

// A known field gives its bare name and a free-form key is quoted, so the two stay distinct even
// when they read the same.
std::string key_text(const tagio::TagKey& key) {
    if (const auto* field = std::get_if<tagio::TagField>(&key)) return std::string(tagio::field_name(*field));
    return "\"" + printable(std::get<std::string>(key)) + "\"";
}

// The brackets tell the kinds apart: text is bare, a locator stands in <>, and binary data shows
// only its size, so 3 bytes print as "(3 bytes)".
std::string value_text(const tagio::TagValue& value) {
    switch (value.kind) {
        case tagio::TagValue::Kind::Text: return printable(value.text);
        case tagio::TagValue::Kind::Locator: return "<" + printable(value.text) + ">";
        case tagio::TagValue::Kind::Binary: return "(" + std::to_string(value.bytes.size()) + " bytes)";
    }
    // Reached only by a kind the switch does not list; its item then prints with nothing after the
    // "=".
    return {};
}

// An absent value prints no line at all, while a present but empty string still prints its name.
// The branch must be "if constexpr": printable() does not accept a number and a string cannot be
// cast to long long, so the unused branch has to be discarded for each T.
template <class T>
void print_optional(const char* name, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>) std::printf("%s: %s\n", name, printable(*value).c_str());
    else std::printf("%s: %lld\n", name, static_cast<long long>(*value));
}

int print_dsd(const tagio::DsdFileTags& dsd) {
    // Checked before the first printf, so a file that fails here leaves standard output empty.
    if (dsd.error) {
        std::fprintf(stderr, "%s\n", dsd.error->c_str());
        return 1;
    }
    const tagio::DsdTags* tags = &dsd.tags;
    const bool dsf = dsd.container == tagio::DsdContainer::Dsf;
    std::printf("kind: %s\n", dsf ? "DSF" : "DFF");
    print_optional("title", tags->title);
    print_optional("artist", tags->artist);
    print_optional("album", tags->album);
    print_optional("year", tags->year);
    print_optional("track", tags->track);
    print_optional("disc", tags->disc);
    print_optional("genre", tags->genre);
    print_optional("album artist", tags->album_artist);
    print_optional("composer", tags->composer);
    print_optional("rating", tags->rating);
    return 0;
}

int run_tags(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: engine-tool tags FILE\n");
        return 2;
    }
    auto read = tagio::read_track_tags(args[0]);
    if (!read) {
        std::fprintf(stderr, "%s\n", read.error().text().c_str());
        return 1;
    }
    // The result is a variant. The DSD form is printed and its exit status returned here, so the
    // std::get below can expect FileTags; it would throw on another alternative.
    if (const auto* dsd = std::get_if<tagio::DsdFileTags>(&*read)) return print_dsd(*dsd);
    const tagio::FileTags* tags = &std::get<tagio::FileTags>(*read);
    std::printf("kind: %s\n", std::string(tagio::kind_name(tags->kind.id)).c_str());
    std::printf("label: %s\n", tagio::format_label(tags->kind).value_or("(none)").c_str());
    std::string kinds;
    // The separator goes before every kind but the first, so two tags give "A, B".
    for (const auto& tag : tags->tags) kinds += (kinds.empty() ? "" : ", ") + std::string(tagio::tag_kind_name(tag.tag_kind));
    std::printf("tags: %s\n", kinds.empty() ? "(none)" : kinds.c_str());
    // Other tags appear only by kind in the list above. With no primary tag this block is skipped
    // and the audio properties still print.
    if (const tagio::FileTag* primary = tagio::primary_tag(*tags)) {
        std::printf("primary tag: %s\n", std::string(tagio::tag_kind_name(primary->tag_kind)).c_str());
        for (const auto& item : primary->items) {
            std::printf("  %s = %s", key_text(item.key).c_str(), value_text(item.value).c_str());
            // Either part alone brings out the whole bracket, so a known language without a
            // description prints an empty pair of quotes after it.
            if (item.language != tagio::kUnknownLanguage || !item.description.empty())
                std::printf(" [%s \"%s\"]", item.language.c_str(), printable(item.description).c_str());
            std::printf("\n");
        }
        for (const auto& picture : primary->pictures) {
            std::printf("  picture type %u, %s, %zu bytes\n", picture.picture_type,
                        picture.mime_type.value_or("unknown type").c_str(), picture.data.size());
        }
    }
    const auto& p = tags->properties;
    // Nanoseconds are cut, not rounded, to milliseconds and padded to three digits: 5 s and
    // 42900000 ns print as "5.042 s".
    std::printf("duration: %llu.%03u s\n", static_cast<unsigned long long>(p.duration.seconds), p.duration.nanos / 1000000u);
    // Generic in the value, so properties of different optional types can share it; an absent one
    // prints nothing.
    auto number = [](const char* name, auto value, const char* unit) {
        if (value) std::printf("%s: %u%s\n", name, static_cast<unsigned>(*value), unit);
    };
    number("overall bitrate", p.overall_bitrate, " kbit/s");
    number("audio bitrate", p.audio_bitrate, " kbit/s");
    number("sample rate", p.sample_rate, " Hz");
    number("bit depth", p.bit_depth, "");
    number("channels", p.channels, "");
    return 0;
}

ENGINE_TOOL_COMMAND("tags", "FILE", run_tags);

}  // namespace
