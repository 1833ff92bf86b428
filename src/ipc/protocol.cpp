/*
 * Builds and parses the text that launch and running player exchange, and works out the address
 * where they meet. encode_message measures the paths, then writes them; the receiving side takes
 * the mode line through parse_mode_line and passes its escaped flag to decode_path_line for each
 * path line. for_each_escape_run alone decides which bytes are escaped, so the measured size and
 * the written text cannot drift apart.
 */
#include "ipc/protocol.h"

#include "sys/folders.h"
#include "sys/local_socket.h"
#include "text_encoding/ascii.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::ipc {
namespace {

constexpr std::string_view kEscapedSuffix = " escaped";

// Calls `plain(bytes)` for each run of bytes that stands on an escaped line as it is, and
// `escape(byte)` for each byte written as "%XX", in order.
template <typename Plain, typename Escape>
void for_each_escape_run(std::string_view path, Plain&& plain, Escape&& escape) {
    size_t run = 0;  // start of the bytes not handed on yet
    for (size_t i = 0; i < path.size();) {
        const char c = path[i];
        size_t length = 1;
        bool escaped = c == '%' || c == '\r' || c == '\n';
        if (static_cast<unsigned char>(c) >= 0x80) {
            const auto point = orrisong::text_encoding::code_point_at(path, i);
            length = point.length;
            // A genuine U+FFFD takes three bytes, so the length of 1 tells a bad byte from that
            // character.
            escaped = point.value == 0xFFFD && point.length == 1;  // no part of a well-formed character
        }
        if (escaped) {
            // For "a%b" this hands on "a" before the "%" is escaped and moves run to 2; the "b" is
            // left for the call after the loop.
            if (run < i) plain(path.substr(run, i - run));
            escape(static_cast<unsigned char>(c));
            run = i + 1;
        }
        i += length;
    }
    if (run < path.size()) plain(path.substr(run));
}

}  // namespace

std::string_view mode_word(OpenMode mode) { return mode == OpenMode::Enqueue ? "enqueue" : "play"; }

std::string_view mode_name(OpenMode mode) { return mode == OpenMode::Enqueue ? "Enqueue" : "Play"; }

Result<std::string, IoError> socket_address(const std::optional<std::filesystem::path>& runtime_dir, uint32_t uid) {
    std::string address;
    if (runtime_dir) {
        address = (*runtime_dir / kSocketFileName).string();
    } else {
        // The leading NUL marks an abstract name, which has no file in the file system. It is
        // pushed on its own because a C string literal would end at it.
        address.push_back('\0');
        address += "orrisong-skiffdeck-" + std::to_string(uid) + ".sock";
    }
    TRY_VOID(sys::check_local_socket_address(address));
    return address;
}

Result<std::string, IoError> socket_name(const sys::EnvLookup& env) {
    return socket_address(sys::private_runtime_dir(env), sys::current_uid());
}

bool is_plain_path(std::string_view path) {
    // The explicit length of 3 keeps the NUL in the set of characters searched for. "%" is allowed
    // here, since it has no special meaning in a message that is not escaped.
    return !path.empty() && path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           orrisong::text_encoding::is_valid_utf8(path);
}

size_t escaped_path_size(std::string_view path) {
    size_t size = 0;
    for_each_escape_run(
        path, [&](std::string_view bytes) { size += bytes.size(); }, [&](unsigned char) { size += 3; });
    return size;
}

size_t message_size(OpenMode mode, bool escaped, size_t path_bytes) {
    // The two single bytes are the line end of the mode line and the end line: "play" with the
    // path "/a" gives 4 + 0 + 1 + 3 + 1 = 9.
    return mode_word(mode).size() + (escaped ? kEscapedSuffix.size() : 0) + 1 + path_bytes + 1;
}

std::string encode_message(OpenMode mode, std::span<const std::string> paths) {
    bool escaped = false;
    size_t path_bytes = 0;
    for (const std::string& path : paths) {
        // One path that is not plain switches the whole message, so "/100%" goes as it is among
        // plain paths but as "/100%25" beside one with a line end. That is why the sizes of all
        // paths are counted again below.
        escaped = escaped || !is_plain_path(path);
        path_bytes += path.size() + 1;
    }
    if (escaped) {
        path_bytes = 0;
        for (const std::string& path : paths) path_bytes += escaped_path_size(path) + 1;
    }
    std::string message;
    message.reserve(message_size(mode, escaped, path_bytes));
    message.append(mode_word(mode));
    if (escaped) message.append(kEscapedSuffix);
    message.push_back('\n');
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const std::string& path : paths) {
        if (escaped) {
            for_each_escape_run(
                path, [&](std::string_view bytes) { message.append(bytes); },
                [&](unsigned char byte) {
                    message.push_back('%');
                    message.push_back(kHex[byte >> 4]);
                    message.push_back(kHex[byte & 0xF]);
                });
        } else {
            message.append(path);
        }
        message.push_back('\n');
    }
    message.push_back('\n');
    return message;
}

std::optional<ModeLine> parse_mode_line(std::string_view line) {
    ModeLine parsed;
    // Only one suffix is taken off: "play escaped escaped" leaves "play escaped", which matches
    // neither word and is rejected.
    if (line.ends_with(kEscapedSuffix)) {
        parsed.escaped = true;
        line.remove_suffix(kEscapedSuffix.size());
    }
    if (line == "play") {
        parsed.mode = OpenMode::Play;
    } else if (line == "enqueue") {
        parsed.mode = OpenMode::Enqueue;
    } else {
        return std::nullopt;
    }
    return parsed;
}

Result<std::string, IoError> decode_path_line(std::string line, bool escaped) {
    if (escaped) {
        size_t out = 0;
        // Decodes in place, which works because out never gets ahead of i: "%41b" writes "A" at 0
        // and "b" at 1, and the string is then cut to 2.
        for (size_t i = 0; i < line.size(); ++i, ++out) {
            if (line[i] != '%') {
                line[out] = line[i];
                continue;
            }
            // A "%" with fewer than two characters after it gives -1, which carries over to low,
            // so the one test below covers a short escape and a wrong digit alike.
            const int high = i + 2 < line.size() ? orrisong::text_encoding::hex_digit_value(line[i + 1]) : -1;
            const int low = high >= 0 ? orrisong::text_encoding::hex_digit_value(line[i + 2]) : -1;
            if (low < 0) return orrisong::fail(IoError::custom(IoErrorKind::InvalidData, "a path holds a broken escape"));
            line[out] = static_cast<char>(high * 16 + low);
            i += 2;
        }
        line.resize(out);
    }
    // A C string ends at the NUL: the file opened would be another one than the path names.
    if (line.find('\0') != std::string::npos)
        return orrisong::fail(IoError::custom(IoErrorKind::InvalidData, "a path holds a NUL byte"));
    return line;
}

}  // namespace skiffdeck::ipc
