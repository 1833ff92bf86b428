/*
 * Decides which events pass, turns them into text lines and hands them to standard output and to
 * live captures. A write first checks the filter, whose directives are tried before its default
 * level; a passing event becomes a Record, is copied into each registered Capture, and is then
 * formatted and written through the spdlog logger. The filter and the colour flag sit in one
 * shared Logger behind its mutex, the captures in a registry behind another. The two mutexes are
 * never held together, so they need no locking order.
 */
#include "common/log.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace orrisong::log {
namespace {

struct Directive {
    std::string target;  // empty: the default level
    Level level;
};

// The default level stays at Error unless a bare level is given: "ffmpeg=debug" alone leaves all
// other targets at Error.
struct Filter {
    Level default_level = Level::Error;
    std::vector<Directive> directives;  // longest target first
};

// Ignores letter case. No value means the word is not a level, which parse_filter takes as a
// target name when the word stands alone. The cast to unsigned char matters because tolower is
// undefined for negative values.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error" || lower == "err") return Level::Error;
    if (lower == "off" || lower == "critical") return Level::Off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parses directives, skipping those that do not parse; `all_valid`, when given, tells whether every
// directive parsed.
Filter parse_filter(std::string_view text, bool* all_valid = nullptr) {
    Filter filter;
    if (all_valid) *all_valid = true;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view part = trim(text.substr(0, comma));
        // After the last comma the rest becomes empty, which ends the loop.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                // A later bare level replaces an earlier one: "info,warn" gives Warn.
                filter.default_level = *level;
            } else {
                // A bare target enables everything for it, as the usual filter syntax does.
                filter.directives.push_back({std::string(part), Level::Trace});
            }
            continue;
        }
        auto level = parse_level(trim(part.substr(eq + 1)));
        std::string_view target = trim(part.substr(0, eq));
        if (!level || target.empty()) {
            if (all_valid) *all_valid = false;
            continue;
        }
        filter.directives.push_back({std::string(target), *level});
    }
    // enabled() stops at the first match, so the longest target must come first for the most
    // specific directive to win. The stable sort keeps equal targets as written: in
    // "a=info,a=debug" the first one decides.
    std::stable_sort(filter.directives.begin(), filter.directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

// Matches whole path segments only: the prefix "ffmpeg" covers "ffmpeg" and "ffmpeg::x", but not
// "ffmpegx".
bool target_matches(std::string_view target, std::string_view prefix) {
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
    return target.size() == prefix.size() || target.compare(prefix.size(), 2, "::") == 0;
}

// The mutex guards the filter and the colour flag. The output logger is guarded by its once flag
// instead, so it can be used without holding the mutex.
struct Logger {
    std::mutex mutex;
    Filter filter;
    bool colour = true;
    // Made by the first event written, not at start: a launch that hands its files over and writes
    // nothing before the running player answers builds no formatter, sink or buffers on the way.
    std::once_flag out_made;
    std::shared_ptr<spdlog::logger> out;

    Logger() { load_environment(); }

    spdlog::logger& output() {
        std::call_once(out_made, [this] {
            auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
            out = std::make_shared<spdlog::logger>("skiffdeck", sink);
            // The Z is literal text, which is true only because the pattern is given UTC time.
            out->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
            out->set_level(spdlog::level::trace);
            // Trace is the lowest level, so each line is flushed as it is written.
            out->flush_on(spdlog::level::trace);
        });
        return *out;
    }

    // A variable that is unset, empty or does not parse as a whole gives the default filter.
    void load_environment() {
        const char* env = std::getenv("SPDLOG_LEVEL");
        bool parsed = false;
        // A partly valid text still fills the filter here, but parsed is then false and the next
        // line overwrites it with the default.
        if (env && *env) filter = parse_filter(env, &parsed);
        if (!parsed) filter = parse_filter(kDefaultFilter);
        const char* no_colour = std::getenv("NO_COLOR");
        colour = !(no_colour && *no_colour);
    }
};

Logger& logger() {
    // Never destroyed: a thread whose owner stopped waiting for it (see lingering_threads) may
    // still log while the process ends.
    static Logger* instance = new Logger();
    return *instance;
}

// Holds pointers to the record lists of live captures. The mutex guards the lists themselves as
// well as this vector, since writers append through the pointers.
struct CaptureRegistry {
    std::mutex mutex;
    std::vector<std::vector<Record>*> targets;
};

CaptureRegistry& capture_registry() {
    static CaptureRegistry* instance = new CaptureRegistry();
    return *instance;
}

}  // namespace

struct Capture::State {
    std::vector<Record> records;  // guarded by the capture registry's mutex
};

std::string Record::field(std::string_view name) const {
    for (const Field& f : fields)
        if (f.name == name) return f.value;
    return {};
}

bool Record::has_field(std::string_view name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
}

void init() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.load_environment();
}

void set_filter(std::string_view directives) {
    Logger& l = logger();
    // Parsed before the lock is taken, so threads that log do not wait for it. Directives that do
    // not parse are dropped and the others still apply.
    Filter parsed = parse_filter(directives);
    std::lock_guard lock(l.mutex);
    l.filter = std::move(parsed);
}

// The first matching directive decides, even when the default level would let the event through.
// With the default filter, Info (2) for "ffmpeg::x" meets Warn (3) and is refused, though the
// default is Info. Off is turned away first, as 5 >= 5 would otherwise let it pass.
bool enabled(Level level, std::string_view target) {
    if (level == Level::Off) return false;
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    for (const Directive& d : l.filter.directives)
        if (target_matches(target, d.target)) return level >= d.level;
    return level >= l.filter.default_level;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::Off: return "OFF";
    }
    return "?";
}

namespace {

// Whether v[i] starts a C1 control character (U+0080 to U+009F, the bytes C2 80 to C2 9F): a
// terminal takes some of them (CSI, OSC) as the start of a command, as it does ESC.
bool is_c1_control_at(std::string_view v, size_t i) {
    // The length test comes first so that a lone C2 at the end does not read past the view.
    return i + 1 < v.size() && static_cast<unsigned char>(v[i]) == 0xc2 && static_cast<unsigned char>(v[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(v[i + 1]) <= 0x9f;
}

// An empty value is quoted so that it shows as name="" and the next field is not taken for it.
// Spaces, quotes and equals signs would likewise blur where a value ends.
bool needs_quotes(std::string_view v) {
    if (v.empty()) return true;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || c == '"' || c == '=' || c == '\\' || u == 0x7f || is_c1_control_at(v, i)) return true;
    }
    return false;
}

void append_value(std::string& out, std::string_view v) {
    if (!needs_quotes(v)) {
        out.append(v);
        return;
    }
    out.push_back('"');
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (is_c1_control_at(v, i)) {
            out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(v[++i])));
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                // The remaining control bytes become two hex digits, so ESC is written as \x1b.
                // Bytes of 0x80 and above pass through, which keeps other UTF-8 text readable.
                if (u < 0x20 || u == 0x7f) out.append(fmt::format("\\x{:02x}", u));
                else out.push_back(c);
        }
    }
    out.push_back('"');
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
        case Level::Off: return "";
    }
    return "";
}

}  // namespace

std::string format_line(const Record& record, bool colour) {
    std::string line;
    line.reserve(96 + record.message.size());
    std::string_view name = level_name(record.level);
    if (colour) line.append(level_colour(record.level));
    // Right-aligns the name in five columns: "INFO" gets one space, "ERROR" none. The min keeps
    // the unsigned subtraction from wrapping if a name is longer than five.
    line.append(5 - std::min<size_t>(5, name.size()), ' ');
    line.append(name);
    if (colour) line.append("\x1b[0m\x1b[2m");
    line.push_back(' ');
    line.append(record.target);
    line.push_back(':');
    if (colour) line.append("\x1b[0m");
    line.push_back(' ');
    // Control characters in a message would let outside text forge log lines.
    for (char c : record.message) line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    for (const Field& f : record.fields) {
        line.push_back(' ');
        if (colour) line.append("\x1b[3m");
        line.append(f.name);
        if (colour) line.append("\x1b[0m");
        line.push_back('=');
        append_value(line, f.value);
    }
    return line;
}

// The filter is asked before the Record is built, so a refused event costs no string copies.
// Captures get their copy before the line is written.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    if (!enabled(level, target)) return;
    Record record{level, std::string(target), std::string(message), std::vector<Field>(fields)};
    {
        CaptureRegistry& reg = capture_registry();
        std::lock_guard lock(reg.mutex);
        for (std::vector<Record>* target_list : reg.targets) target_list->push_back(record);
    }
    Logger& l = logger();
    bool colour;
    {
        std::lock_guard lock(l.mutex);
        // Copied out so that formatting and output run without holding the logger's mutex.
        colour = l.colour;
    }
    // All lines go out at spdlog's info level: the event's own level is already in the text, and
    // the pattern prints no other.
    l.output().info(format_line(record, colour));
}

// An absent text and the text "None" stay distinct, as None and Some("None"). Inside the switch,
// continue moves on to the next byte, while default leaves the switch for the check below.
std::string optional_text_field(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (const char byte : *text) {
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);  // the other controls
        else out.push_back(static_cast<char>(c));
    }
    return out + "\")";
}

Capture::Capture() : state_(new State) {
    CaptureRegistry& reg = capture_registry();
    std::lock_guard lock(reg.mutex);
    // From here on any thread may append to the records, so the state must already exist.
    reg.targets.push_back(&state_->records);
}

Capture::~Capture() {
    {
        CaptureRegistry& reg = capture_registry();
        std::lock_guard lock(reg.mutex);
        // Must come before the delete: a writer holding the mutex could otherwise append to a
        // freed list.
        reg.targets.erase(std::remove(reg.targets.begin(), reg.targets.end(), &state_->records), reg.targets.end());
    }
    delete state_;
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// logging.
std::vector<Record> Capture::records() const {
    CaptureRegistry& reg = capture_registry();
    std::lock_guard lock(reg.mutex);
    return state_->records;
}

std::vector<Record> Capture::find(std::string_view message, std::string_view target) const {
    std::vector<Record> out;
    // Walks the temporary copy, so moving records out of it leaves the captured ones untouched.
    for (Record& r : records())
        if (r.message == message && (target.empty() || r.target == target)) out.push_back(std::move(r));
    return out;
}

size_t Capture::count(std::string_view message, std::string_view target) const {
    return find(message, target).size();
}

void Capture::clear() {
    CaptureRegistry& reg = capture_registry();
    std::lock_guard lock(reg.mutex);
    state_->records.clear();
}

}  // namespace orrisong::log
