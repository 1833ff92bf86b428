// Structured logging: every event has a level, a target (the module path that raised it, such as
// "orrisong_core::playback::stream"), a fixed lower-case message and named fields. Events are written
// as text lines on standard output, coloured unless NO_COLOR is set. The filter comes from the
// SPDLOG_LEVEL variable ("info,orrisong_core::playback=debug,ffmpeg=off"), else the default filter.
//
// Any thread may log. The audio device callback never does.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace orrisong::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Targets of the libraries underneath, so that the filter can quieten them.
inline constexpr std::string_view kTagLibraryTarget = "taglib";
inline constexpr std::string_view kFrameworkTarget = "ffmpeg";
inline constexpr std::string_view kShellTarget = "skiffdeck_shell";
inline constexpr std::string_view kShellRendererTarget = "skiffdeck_shell::gl";

// INFO for everything, ERROR for the tag library, WARN for the decoding framework and the window
// shell with its renderer.
inline constexpr std::string_view kDefaultFilter =
    "info,taglib=error,ffmpeg=warn,skiffdeck_shell=warn,skiffdeck_shell::gl=warn";

struct Field {
    std::string name;
    std::string value;

    template <class T>
    Field(std::string_view field_name, const T& v) : name(field_name), value(to_text(v)) {}

private:
    template <class T>
    static std::string to_text(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return v ? "true" : "false";
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(v));
        } else {
            return fmt::format("{}", v);
        }
    }
};

struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;

    // The value of the named field, or empty when the event has none.
    std::string field(std::string_view name) const;
    bool has_field(std::string_view name) const;
};

// Reads SPDLOG_LEVEL and NO_COLOR again; call once at start-up (logging works without it).
void init();
// Replaces the filter with the given directives (tests and start-up).
void set_filter(std::string_view directives);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});
std::string_view level_name(Level level);

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Error, t, m, f); }

// Formats one event as the text line written to standard output (without timestamp and newline).
std::string format_line(const Record& record, bool colour);

// An optional text as a field shows it: None, or Some("text") with the text's double quotes,
// backslashes and control characters escaped, so that the quotes around it always delimit it.
std::string optional_text_field(const std::optional<std::string>& text);

// While alive, records every event that passes the filter (tests). Captures nest; each sees all.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Events with this message (and target, when given).
    std::vector<Record> find(std::string_view message, std::string_view target = {}) const;
    size_t count(std::string_view message, std::string_view target = {}) const;
    void clear();

private:
    struct State;
    State* state_;
};

}  // namespace orrisong::log
