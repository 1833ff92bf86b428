/*
 * Converts text to and from two nested layers of quoting and picks one group's raw values out of a
 * key file. A writer joins results of quote_exec_argument into an Exec line and passes the whole
 * line through escape_value. A reader goes the opposite way, from parse_desktop_entry through
 * unescape_value to split_exec_line. That order matters because both layers use the backslash: a
 * "$" in an argument is "\$" after the first and "\\$" after the second. No state is kept between
 * calls.
 */
#include "sys/desktop_entry.h"

namespace skiffdeck::sys {
namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string escape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ':
                // Later spaces need no escape because parse_desktop_entry drops blanks only in
                // front of a value: " a b" becomes "\sa b".
                out += i == 0 ? "\\s" : " ";
                break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // A final backslash has no partner, so it is copied here, before raw[i + 1] could read
        // past the end.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[i + 1]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            default:
                out += '\\';
                out += raw[i + 1];
        }
        // Both characters of the pair are consumed, so an escaped backslash followed by "n" gives
        // a backslash and an "n", not a newline.
        ++i;
    }
    return out;
}

// An empty argument becomes a bare pair of quotes, which split_exec_line reads back as an empty
// word.
orrisong::Result<std::string> quote_exec_argument(std::string_view argument, std::string_view what) {
    std::string out = "\"";
    for (const char c : argument) {
        switch (c) {
            case '\n':
                return orrisong::fail(std::string(what) + " holds a line break and cannot be written into a desktop entry");
            case '"':
            case '`':
            case '$':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<std::vector<std::string>> split_exec_line(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a "" b gives three words, while a run of
    // blanks adds none.
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                // Inside quotes the backslash makes whatever follows literal, including a closing
                // quote; outside quotes it is an ordinary character.
                word += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                word += '%';
                ++i;
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '"') {
            // A quote may open in the middle of a word and does not end it: a"b c"d is the single
            // word ab cd.
            quoted = true;
            in_word = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            word += '%';
            in_word = true;
            ++i;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::optional<std::map<std::string, std::string, std::less<>>> parse_desktop_entry(std::string_view text,
                                                                                   std::string_view group) {
    // Stays without a value until the header is met, so a group with no keys gives an empty map
    // and an absent group gives none.
    std::optional<std::map<std::string, std::string, std::less<>>> keys;
    bool in_group = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view bare = trim_blanks(line);
        if (bare.empty() || bare.front() == '#') continue;
        if (bare.front() == '[') {
            // Only the group's first occurrence counts: the next header ends it.
            if (in_group) break;
            // The name must match exactly, blanks inside the brackets included.
            in_group = bare.size() >= 2 && bare.back() == ']' && bare.substr(1, bare.size() - 2) == group;
            if (in_group) keys.emplace();
            continue;
        }
        if (!in_group) continue;
        const size_t equals = bare.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(bare.substr(0, equals));
        // The value keeps its own trailing blanks: only the blanks around "=" are dropped.
        std::string_view value = line.substr(line.find('=') + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // keys holds a map here, since in_group becomes true only together with emplace. The value
        // is copied, so the result does not depend on the caller's text.
        if (!key.empty()) keys->try_emplace(std::string(key), value);
    }
    return keys;
}

}  // namespace skiffdeck::sys
