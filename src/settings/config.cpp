#include "settings/config.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "sys/folders.h"

namespace skiffdeck {
namespace {

using orrisong::fail;
using orrisong::Result;
using Json = nlohmann::json;

// One key of the record: its name and the member it fills. Reading, writing and the key order all
// come from this one table.
using Member = std::variant<float Settings::*, WindowSize Settings::*, bool Settings::*, std::string Settings::*,
                            RepeatMode Settings::*>;
struct Key {
    std::string_view name;
    Member member;
};
constexpr size_t kKeyCount = 12;
const std::array<Key, kKeyCount> kKeys = {{
    {"compact_width", &Settings::compact_width},
    {"expanded_size", &Settings::expanded_size},
    {"expanded", &Settings::expanded},
    {"always_on_top", &Settings::always_on_top},
    {"volume", &Settings::volume},
    {"show_playlist", &Settings::show_playlist},
    {"show_spectrum", &Settings::show_spectrum},
    {"playlist_size", &Settings::playlist_size},
    {"language", &Settings::language},
    {"repeat", &Settings::repeat},
    {"shuffle", &Settings::shuffle},
    {"check_updates", &Settings::check_updates},
}};

constexpr std::array<RepeatMode, 3> kRepeatModes = {RepeatMode::Off, RepeatMode::All, RepeatMode::One};

std::optional<RepeatMode> repeat_mode_named(std::string_view name) {
    for (RepeatMode mode : kRepeatModes) {
        if (repeat_mode_name(mode) == name) return mode;
    }
    return std::nullopt;
}

// The nearest 32-bit float; magnitudes that round past the largest float become infinite (a plain
// cast of those is undefined behaviour).
float to_f32(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;  // halfway between the largest float and 2^128
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// Replaces each value out of its range by that key's default, the two sizes component by component.
void apply_ranges(Settings& s) {
    const Settings defaults;
    if (!within(s.compact_width, 320.0f, 4096.0f)) s.compact_width = defaults.compact_width;
    if (!within(s.expanded_size.width, 320.0f, 8192.0f)) s.expanded_size.width = defaults.expanded_size.width;
    if (!within(s.expanded_size.height, 234.0f, 8192.0f)) s.expanded_size.height = defaults.expanded_size.height;
    if (!within(s.volume, 0.0f, 1.0f)) s.volume = defaults.volume;
    if (!within(s.playlist_size.width, 240.0f, 4096.0f)) s.playlist_size.width = defaults.playlist_size.width;
    if (!within(s.playlist_size.height, 160.0f, 4096.0f)) s.playlist_size.height = defaults.playlist_size.height;
}

// ---- Reading -------------------------------------------------------------------------------------

// A byte iterator that counts how far the JSON reader has read, so that faults found in the record
// (not in the JSON syntax, which the reader places itself) get a line and column too.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char* start, size_t* consumed)
        : at_(at), start_(start), consumed_(consumed) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        *consumed_ = static_cast<size_t>(at_ - start_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    const char* start_;
    size_t* consumed_;
};

enum class Kind { Null, Boolean, Integer, Float, String, Object, Array, Binary };

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return "boolean";
        case Kind::Integer: return "integer";
        case Kind::Float: return "floating point number";
        case Kind::String: return "string";
        case Kind::Object: return "object";
        case Kind::Array: return "array";
        case Kind::Binary: return "binary data";
    }
    return "value";
}

struct Scalar {
    Kind kind;
    bool boolean = false;
    double number = 0.0;
    std::string_view text;

    bool is_number() const { return kind == Kind::Integer || kind == Kind::Float; }
};

// Takes the reader's events and fills a Settings, enforcing the record's key and type rules.
class SettingsReader final : public nlohmann::json_sax<Json> {
public:
    SettingsReader(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed) {}

    Settings settings;
    std::string error;

    bool null() override { return scalar({Kind::Null}); }
    bool boolean(bool value) override { return scalar({Kind::Boolean, value}); }
    bool number_integer(number_integer_t value) override {
        return scalar({Kind::Integer, false, static_cast<double>(value)});
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar({Kind::Integer, false, static_cast<double>(value)});
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar({Kind::Float, false, value}); }
    bool string(string_t& value) override { return scalar({Kind::String, false, 0.0, value}); }
    bool binary(binary_t&) override { return scalar({Kind::Binary}); }
    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override { return on_key(name); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the id.
        std::string_view what = e.what();
        if (!what.empty() && what.front() == '[') {
            const size_t close = what.find("] ");
            if (close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        error = std::string(what);
        return false;
    }

private:
    enum class Top { None, Object, Array };
    enum class RepeatObject { None, WantKey, WantNull, WantEnd };

    bool scalar(const Scalar& value) {
        last_was_number_ = value.is_number();
        if (skipping_) {
            if (skip_depth_ == 0) skipping_ = false;
            return true;
        }
        if (top_ == Top::None) return wrong_type(value.kind, "a settings object");
        if (pair_key_) {
            if (!value.is_number()) return wrong_type(value.kind, "a number");
            if (pair_count_ == 2) return fault("invalid length 3, expected 2 numbers");
            pair_[pair_count_++] = to_f32(value.number);
            return true;
        }
        if (repeat_object_ == RepeatObject::WantNull) {
            if (value.kind != Kind::Null) return wrong_type(value.kind, "null");
            repeat_object_ = RepeatObject::WantEnd;
            return true;
        }
        const Key* key = next_key();
        if (key == nullptr) return false;
        return std::visit(
            [&](auto member) -> bool {
                using T = std::remove_reference_t<decltype(settings.*member)>;
                if constexpr (std::is_same_v<T, float>) {
                    if (!value.is_number()) return wrong_type(value.kind, "a number");
                    settings.*member = to_f32(value.number);
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (value.kind != Kind::Boolean) return wrong_type(value.kind, "true or false");
                    settings.*member = value.boolean;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    if (value.kind != Kind::String) return wrong_type(value.kind, "a string");
                    settings.*member = std::string(value.text);
                } else if constexpr (std::is_same_v<T, RepeatMode>) {
                    if (value.kind != Kind::String) return wrong_type(value.kind, "\"off\", \"all\" or \"one\"");
                    return set_repeat(value.text);
                } else {
                    return wrong_type(value.kind, "an array of 2 numbers");
                }
                return true;
            },
            key->member);
    }

    bool open(Kind kind) {
        last_was_number_ = false;
        if (skipping_) {
            ++skip_depth_;
            return true;
        }
        if (top_ == Top::None) {
            top_ = kind == Kind::Object ? Top::Object : Top::Array;
            return true;
        }
        if (pair_key_) return wrong_type(kind, "a number");
        if (repeat_object_ == RepeatObject::WantNull) return wrong_type(kind, "null");
        const Key* key = next_key();
        if (key == nullptr) return false;
        if (kind == Kind::Array && std::holds_alternative<WindowSize Settings::*>(key->member)) {
            pair_key_ = key;
            pair_count_ = 0;
            return true;
        }
        if (kind == Kind::Object && std::holds_alternative<RepeatMode Settings::*>(key->member)) {
            repeat_object_ = RepeatObject::WantKey;
            return true;
        }
        return wrong_type(kind, expected_for(*key));
    }

    bool close() {
        last_was_number_ = false;
        if (skipping_) {
            if (--skip_depth_ == 0) skipping_ = false;
            return true;
        }
        if (pair_key_) {
            if (pair_count_ < 2) return fault(fmt::format("invalid length {}, expected 2 numbers", pair_count_));
            settings.*std::get<WindowSize Settings::*>(pair_key_->member) = WindowSize{pair_[0], pair_[1]};
            pair_key_ = nullptr;
            return true;
        }
        if (repeat_object_ == RepeatObject::WantKey) return fault("expected one member named off, all or one");
        if (repeat_object_ == RepeatObject::WantEnd) {
            repeat_object_ = RepeatObject::None;
            return true;
        }
        // The record itself ends; the reader refuses anything after it.
        return true;
    }

    bool on_key(std::string_view name) {
        last_was_number_ = false;
        if (skipping_) return true;
        if (repeat_object_ == RepeatObject::WantKey) {
            repeat_object_ = RepeatObject::WantNull;
            return set_repeat(name);
        }
        if (repeat_object_ == RepeatObject::WantEnd) return fault("expected one member named off, all or one");
        current_key_ = nullptr;
        if (!seen_.insert(std::string(name)).second) return fault(fmt::format("duplicate field `{}`", name));
        for (const Key& key : kKeys) {
            if (key.name == name) {
                pending_key_ = &key;
                return true;
            }
        }
        skipping_ = true;
        skip_depth_ = 0;
        return true;
    }

    // The key whose value comes next: the one just named in an object, the next one in an array.
    const Key* next_key() {
        if (top_ == Top::Array) {
            if (array_count_ == kKeyCount) {
                current_key_ = nullptr;
                fault(fmt::format("invalid length {}, expected at most {} values", kKeyCount + 1, kKeyCount));
                return nullptr;
            }
            current_key_ = &kKeys[array_count_++];
        } else {
            current_key_ = pending_key_;
            pending_key_ = nullptr;
        }
        return current_key_;
    }

    bool set_repeat(std::string_view name) {
        auto mode = repeat_mode_named(name);
        if (!mode) return fault(fmt::format("unknown variant `{}`, expected one of `off`, `all`, `one`", name));
        settings.repeat = *mode;
        return true;
    }

    static std::string_view expected_for(const Key& key) {
        return std::visit(
            [](auto member) -> std::string_view {
                using T = std::remove_reference_t<decltype(std::declval<Settings&>().*member)>;
                if constexpr (std::is_same_v<T, float>) return "a number";
                else if constexpr (std::is_same_v<T, bool>) return "true or false";
                else if constexpr (std::is_same_v<T, std::string>) return "a string";
                else if constexpr (std::is_same_v<T, RepeatMode>) return "\"off\", \"all\" or \"one\"";
                else return "an array of 2 numbers";
            },
            key.member);
    }

    bool wrong_type(Kind kind, std::string_view expected) {
        return fault(fmt::format("invalid type: {}, expected {}", kind_name(kind), expected));
    }

    // Records a fault of the record at the reader's position (the last character of the token just
    // read) and stops the reader.
    bool fault(std::string_view what) {
        size_t end = std::min(*consumed_, text_.size());
        // The reader finds the end of a number by taking the character after it.
        if (last_was_number_ && end > 0 && std::string_view("0123456789.eE+-").find(text_[end - 1]) == std::string_view::npos) {
            --end;
        }
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i + 1 < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        const size_t column = end - line_start;
        error = current_key_ ? fmt::format("`{}`: {} at line {}, column {}", current_key_->name, what, line, column)
                             : fmt::format("{} at line {}, column {}", what, line, column);
        return false;
    }

    std::string_view text_;
    const size_t* consumed_;
    Top top_ = Top::None;
    std::set<std::string> seen_;          // top-level keys met so far
    const Key* pending_key_ = nullptr;    // named, its value not yet read
    const Key* current_key_ = nullptr;    // the key whose value is being read (for error texts)
    size_t array_count_ = 0;              // values read in the array form
    bool last_was_number_ = false;        // the last event was a number
    bool skipping_ = false;               // inside the value of an unknown key
    size_t skip_depth_ = 0;
    const Key* pair_key_ = nullptr;       // inside the array of a size
    size_t pair_count_ = 0;
    float pair_[2] = {0.0f, 0.0f};
    RepeatObject repeat_object_ = RepeatObject::None;
};

// ---- Refused files -------------------------------------------------------------------------------

namespace fs = std::filesystem;

// Names tried for a refused file before giving up: "settings.json.refused", then "-2" to "-1000".
constexpr int kRefusedNames = 1000;

// Whether a refused file is text of the user's that a save would overwrite: a regular file, or a link
// to one. A folder, a FIFO or a device in its place stays where it is.
bool holds_user_text(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    return S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Renames `from` to `to` unless `to` exists (errno EEXIST then); a link that is moved stays a link.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a second name, which link() never puts over another, then
    // the first name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

// Renames a refused settings file beside itself, under the first free name that says so.
void move_refused_aside(const fs::path& path) {
    for (int n = 1; n <= kRefusedNames; ++n) {
        fs::path aside = path;
        aside += n == 1 ? std::string(".refused") : fmt::format(".refused-{}", n);
        if (rename_without_replacing(path, aside) == 0) {
            orrisong::log::warn(kConfigTarget, "refused settings file moved aside",
                                {{"path", path.string()}, {"moved_to", aside.string()}});
            return;
        }
        if (errno != EEXIST) {
            orrisong::log::warn(kConfigTarget, "refused settings file not moved aside",
                                {{"err", orrisong::os_error_text(errno)}, {"path", path.string()}});
            return;
        }
    }
    orrisong::log::warn(kConfigTarget, "refused settings file not moved aside",
                        {{"err", fmt::format("{} names taken", kRefusedNames)}, {"path", path.string()}});
}

// The file a save replaces: `path`, or the file its symbolic links lead to (a relative link read from
// its own folder), so that a linked settings.json stays a link and its target gets the new text. A
// chain of links that never ends is not followed.
fs::path save_target(const fs::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    fs::path target = path;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) return target;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return path;
}

// ---- Writing -------------------------------------------------------------------------------------

// Gives the temporary file of a save the mode of the file it replaces, so that a file the user made
// private (0600) stays so: the save writes into that temporary file as it finds it, and open()
// applies a mode only to a file it creates (less the umask), while one left by an earlier run keeps
// its own. Without a file to replace, the new file gets the usual mode less the umask. A failure
// here is left to the save, which reports what is wrong with the file.
void keep_mode(const fs::path& target, const fs::path& temp) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    ::fchmod(fd, existing.st_mode & 0777);
    ::close(fd);
}

// The shortest text that reads back as the same 32-bit float, keeping ".0" on whole numbers.
void append_float(std::string& out, float value) {
    const size_t start = out.size();
    fmt::format_to(std::back_inserter(out), "{}", value);
    if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

void append_value(std::string& out, const Settings& settings, const Member& member) {
    static const Settings kDefaults;
    std::visit(
        [&](auto m) {
            using T = std::remove_cvref_t<decltype(settings.*m)>;
            if constexpr (std::is_same_v<T, float>) {
                // A NaN volume written as null would make the next start throw every other key away.
                const float value = settings.*m;
                append_float(out, std::isfinite(value) ? value : kDefaults.*m);
            } else if constexpr (std::is_same_v<T, WindowSize>) {
                const WindowSize size = settings.*m;
                const WindowSize fallback = kDefaults.*m;
                out += "[\n    ";
                append_float(out, std::isfinite(size.width) ? size.width : fallback.width);
                out += ",\n    ";
                append_float(out, std::isfinite(size.height) ? size.height : fallback.height);
                out += "\n  ]";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += settings.*m ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += Json(settings.*m).dump(-1, ' ', false, Json::error_handler_t::replace);
            } else {
                out += '"';
                out += repeat_mode_name(settings.*m);
                out += '"';
            }
        },
        member);
}

}  // namespace

std::string_view repeat_mode_name(RepeatMode mode) {
    switch (mode) {
        case RepeatMode::Off: return "off";
        case RepeatMode::All: return "all";
        case RepeatMode::One: return "one";
    }
    return "off";
}

std::optional<std::filesystem::path> settings_path(const sys::EnvLookup& env) {
    auto folder = sys::roaming_app_data_dir(env);
    if (!folder) return std::nullopt;
    return *folder / "orrisong-skiffdeck" / "settings.json";
}

orrisong::Result<Settings> parse_settings(std::string_view text) {
    // The JSON reader would skip a byte-order mark silently; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1, column 1");
    size_t consumed = 0;
    SettingsReader reader(text, &consumed);
    CountingIterator first(text.data(), text.data(), &consumed);
    CountingIterator last(text.data() + text.size(), text.data(), &consumed);
    const bool ok = Json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return fail(reader.error.empty() ? std::string("invalid settings") : reader.error);
    apply_ranges(reader.settings);
    return std::move(reader.settings);
}

std::string settings_json(const Settings& settings) {
    std::string out;
    out.reserve(128);
    out += "{\n";
    for (size_t i = 0; i < kKeys.size(); ++i) {
        out += "  \"";
        out += kKeys[i].name;
        out += "\": ";
        append_value(out, settings, kKeys[i].member);
        out += i + 1 < kKeys.size() ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

Settings load_settings_from(const std::filesystem::path& path, RefusedFile refused) {
    std::string error;
    auto bytes = orrisong::read_regular_file(path, kMaxSettingsBytes);
    if (!bytes) {
        if (bytes.error().is_not_found()) return Settings{};
        error = bytes.error().message;
    } else if (auto parsed = parse_settings(*bytes)) {
        return std::move(parsed).value();
    } else {
        error = parsed.error().text();
    }
    orrisong::log::warn(kConfigTarget, "settings unreadable; using defaults", {{"err", error}, {"path", path.string()}});
    if (refused == RefusedFile::MoveAside && holds_user_text(path)) move_refused_aside(path);
    return Settings{};
}

Settings load_settings(RefusedFile refused) {
    auto path = settings_path();
    if (!path) return Settings{};
    return load_settings_from(*path, refused);
}

void save_settings_to(const std::filesystem::path& path, const Settings& settings,
                      orrisong::RenameFunction rename_function) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        orrisong::log::warn(kConfigTarget, "cannot create settings directory", {{"err", ec.message()}});
        return;
    }
    const fs::path target = save_target(path);
    fs::path temp = target;
    temp.replace_extension("json.tmp");
    keep_mode(target, temp);
    auto written = orrisong::replace_file(target, temp, settings_json(settings), rename_function);
    if (!written) {
        orrisong::log::warn(kConfigTarget, "settings not saved", {{"err", written.error().text()}, {"path", path.string()}});
    }
}

void save_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path) return;
    save_settings_to(*path, settings);
}

}  // namespace skiffdeck
