/*
 * Finds an installed copy of the main application, decides from its version whether it can be
 * used, and starts it with a file holding the queue. The searches through entries and folders each
 * yield a path with an optional version text, which takes_handoff parses and compares with the
 * minimum. A candidate that cannot be read or does not match is passed over without an error, but
 * the first match ends the search even when its version is then refused. The path that
 * find_main_app returns is what hand_off_to_main_app expects, and that step does report failures.
 * No state is kept here between calls.
 */
#include "desktop/orrisong.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "sys/desktop_entry.h"
#include "sys/folders.h"
#include "sys/process/spawn.h"
#include "text_encoding/ascii.h"
#include "text_encoding/white_space.h"

namespace skiffdeck::main_app {
namespace {

namespace fs = std::filesystem;
using orrisong::text_encoding::trim_unicode;

// Limit passed to the reader for one desktop entry: 1,048,576 bytes. An entry whose read fails is
// passed over.
constexpr size_t kMaxEntryBytes = 1024 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The whole text must be one unsigned decimal number: from_chars accepts no sign or leading space,
// the end check refuses trailing characters, and empty text or a value such as
// 18446744073709551616 (2^64) gives none.
std::optional<uint64_t> parse_number(std::string_view digits) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// An existing file, links followed; folders and missing paths are not.
bool is_existing_file(const fs::path& path) {
    std::error_code error;
    // The error_code overload gives false where the other would throw, so an unreadable folder
    // counts as no file.
    return fs::is_regular_file(path, error);
}

// A copy found through a desktop entry or an install folder, before the decision.
struct Found {
    fs::path exe;
    std::optional<std::string> version;
};

// The folder an "Orrisong" entry names: its Path when that holds more than white space, else the
// folder of its Exec's program (a bare program name found in $PATH, as the desktop runs it). None
// when neither gives one.
std::optional<fs::path> entry_folder(const std::map<std::string, std::string, std::less<>>& keys,
                                     const sys::EnvLookup& env) {
    // A Path that is not blank settles the matter: if it later proves relative or lacks the
    // executable, the entry is dropped and its Exec is not tried.
    if (const auto path = keys.find("Path"); path != keys.end()) {
        std::string folder = sys::unescape_value(path->second);
        if (!trim_unicode(folder).empty()) return fs::path(std::move(folder));
    }
    const auto exec = keys.find("Exec");
    if (exec == keys.end()) return std::nullopt;
    // Two layers of quoting apply, so the order matters: the entry's string escapes are undone
    // first, then the line is split into words.
    const auto words = sys::split_exec_line(sys::unescape_value(exec->second));
    if (!words || words->empty()) return std::nullopt;
    const std::string& program = words->front();
    // Without a slash the program has no folder of its own and needs $PATH. An empty lookup
    // function is tested first because calling it would throw.
    if (program.find('/') == std::string::npos) {
        if (!env) return std::nullopt;
        const auto found = sys::find_program(program, env);
        if (!found) return std::nullopt;
        return fs::path(*found).parent_path();
    }
    fs::path folder = fs::path(program).parent_path();
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::optional<Found> found_in_entry(const fs::path& entry, const sys::EnvLookup& env) {
    auto text = orrisong::read_regular_file(entry, kMaxEntryBytes);
    if (!text) return std::nullopt;
    const auto keys = sys::parse_desktop_entry(*text);
    if (!keys) return std::nullopt;
    const auto name = keys->find("Name");
    if (name == keys->end() || sys::unescape_value(name->second) != kDisplayName) return std::nullopt;
    const auto folder = entry_folder(*keys, env);
    // A relative Path or Exec program names no folder of its own: taken as it stands it would be
    // resolved against whatever folder the player was started in, and the hand-off would run a
    // program of that name found there.
    if (!folder || !folder->is_absolute()) return std::nullopt;
    // Exec contributes only its folder, never its program name: "/opt/Orrisong/start.sh" leads to
    // "/opt/Orrisong/orrisong".
    fs::path candidate = *folder / kExecutableName;
    if (!is_existing_file(candidate)) return std::nullopt;

    Found found{std::move(candidate), std::nullopt};
    // A blank version is treated like a missing one. The copy still counts as found, and
    // takes_handoff refuses it later.
    if (const auto version = keys->find(kVersionKey); version != keys->end()) {
        std::string text_version = sys::unescape_value(version->second);
        if (!trim_unicode(text_version).empty()) found.version = std::move(text_version);
    }
    return found;
}

std::optional<Found> found_in_entries(const std::vector<fs::path>& folders, const sys::EnvLookup& env) {
    for (const auto& folder : folders) {
        std::vector<fs::path> entries;
        std::error_code error;
        // Construction and increment both report through `error`, so a missing folder gives no
        // entries, and a failure midway keeps those already collected.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".desktop") entries.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes the choice repeatable. It is done per
        // folder so that an earlier folder still outranks a later one.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            if (auto found = found_in_entry(entry, env)) return found;
        }
    }
    return std::nullopt;
}

std::optional<Found> found_in_folders(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        fs::path candidate = folder / kExecutableName;
        if (is_existing_file(candidate)) return Found{std::move(candidate), std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

// Must agree with the defaulted operator==: equal is returned only when all fields match. Example:
// 1.9.0 < 2.0.0-beta.1 < 2.0.0-beta.2 < 2.0.0.
std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release ranks above its pre-releases.
        if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        const VersionIdent& x = a.pre_release[i];
        const VersionIdent& y = b.pre_release[i];
        // Past this line both identifiers hold the same alternative, which the std::get calls on
        // `y` rely on.
        if (x.index() != y.index()) return x.index() <=> y.index();  // a number below a text
        if (const auto* n = std::get_if<uint64_t>(&x)) {
            if (auto c = *n <=> std::get<uint64_t>(y); c != 0) return c;
        } else if (auto c = std::get<std::string>(x).compare(std::get<std::string>(y)); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // All shared identifiers are equal here, so length decides: "beta" ranks below "beta.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

VersionIdent version_ident(std::string_view piece) {
    if (!piece.empty() && std::all_of(piece.begin(), piece.end(), is_digit)) {
        // Digits too large for 64 bits fall through and become text, so they rank above every
        // number.
        if (auto number = parse_number(piece)) return *number;
    }
    return orrisong::text_encoding::ascii_lowercase(piece);
}

// Traced for "v2.0.0-beta1+build.5": the prefix and build part go, the core is "2.0.0", the rest
// "-beta1", and the result is 2, 0, 0 with "beta" and 1.
std::optional<AppVersion> parse_app_version(std::string_view text) {
    text = trim_unicode(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));

    size_t core_end = 0;
    while (core_end < text.size() && (is_digit(text[core_end]) || text[core_end] == '.')) ++core_end;
    std::string_view core = text.substr(0, core_end);
    std::string_view rest = text.substr(core_end);

    std::vector<std::string_view> numbers;
    // Empty parts between dots are skipped, not read as zero: "2..1" gives the numbers 2 and 1,
    // hence 2.1.0.
    while (!core.empty()) {
        const size_t dot = core.find('.');
        if (dot != 0) numbers.push_back(core.substr(0, dot));
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    if (numbers.empty()) return std::nullopt;
    AppVersion version;
    uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    // Only the first three numbers are parsed, so an oversized fourth one does not make the
    // version invalid.
    for (size_t i = 0; i < std::min<size_t>(numbers.size(), 3); ++i) {
        const auto number = parse_number(numbers[i]);
        if (!number) return std::nullopt;
        *parts[i] = *number;
    }

    // "_" and "~" separate only at this point; later they stay inside an identifier, so
    // "2.0.0~rc_1" gives the single text "rc_1". When nothing remains, as in "2.0.0-", the version
    // is a release.
    while (!rest.empty() && (rest.front() == '-' || rest.front() == '.' || rest.front() == '_' || rest.front() == '~')) {
        rest.remove_prefix(1);
    }
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of(".-");
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (piece.empty()) continue;
        // "beta1" counts as "beta.1".
        const size_t letters = static_cast<size_t>(std::find_if_not(piece.begin(), piece.end(), is_letter) - piece.begin());
        // Splitting lets the number compare by value: as plain text "beta10" would rank below
        // "beta2". Mixed pieces such as "rc1a" stay whole.
        const bool split = letters > 0 && letters < piece.size() &&
                           std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(letters), piece.end(), is_digit);
        if (split) {
            version.pre_release.push_back(version_ident(piece.substr(0, letters)));
            version.pre_release.push_back(version_ident(piece.substr(letters)));
        } else {
            version.pre_release.push_back(version_ident(piece));
        }
    }
    return version;
}

// Unparsable text is refused like a missing version. The minimum itself passes, while
// "2.0.0-alpha.9" and "2.0.0-beta" rank below it.
bool takes_handoff(const std::optional<std::string>& version) {
    if (!version) return false;
    const auto parsed = parse_app_version(*version);
    const auto minimum = parse_app_version(kMinimumVersion);
    return parsed && minimum && *parsed >= *minimum;
}

// The order of insertion is the order of precedence: the user's folders come before the system's.
// Without a data folder only the system places remain.
LookupPlaces default_lookup_places(const sys::EnvLookup& env) {
    LookupPlaces places;
    places.env = env;
    const auto data_home = sys::local_app_data_dir(env);
    if (data_home) places.entry_folders.push_back(*data_home / "applications");
    for (const auto& dir : sys::system_data_dirs(env)) places.entry_folders.push_back(dir / "applications");
    if (data_home) places.usual_folders.push_back(*data_home / kFolderName);
    places.usual_folders.push_back(fs::path("/opt") / kFolderName);
    return places;
}

std::optional<fs::path> find_main_app(const LookupPlaces& places) {
    // An unset or empty variable, or a path that is no existing file, falls through to the
    // ordinary search.
    if (auto named = places.env ? places.env(kPathVariable) : std::nullopt; named && !named->empty()) {
        if (is_existing_file(*named)) {
            orrisong::log::debug(kLogTarget, "Orrisong from SKIFFDECK_ORRISONG", {{"exe", *named}});
            return fs::path(*named);
        }
    }
    auto found = found_in_entries(places.entry_folders, places.env);
    if (!found) found = found_in_folders(places.usual_folders);
    if (!found) return std::nullopt;

    // The decision is logged before it is applied, so a refused copy still shows up in the log
    // with its version.
    const MainAppInfo info{found->exe, found->version, takes_handoff(found->version)};
    orrisong::log::debug(kLogTarget, "Orrisong lookup",
                         {{"exe", info.exe.string()}, {"version", orrisong::log::optional_text_field(info.version)},
                          {"takes_handoff", info.takes_handoff}});
    if (!info.takes_handoff) return std::nullopt;
    return info.exe;
}

orrisong::Status hand_off_to_main_app(const fs::path& exe, const HandoffState& state, const fs::path& folder) {
    // The file has to exist before the start, since the child receives its path as an argument.
    // After a successful start it is left in place for the child.
    TRY(const fs::path file, orrisong::handoff::write_handoff_file(state, folder));
    sys::SpawnOptions options;
    options.null_stdin = true;
    options.null_stdout = true;
    options.null_stderr = true;
    auto child = sys::spawn_process(exe.string(), orrisong::handoff::handoff_args(file), options);
    if (!child) {
        std::error_code ignored;
        // A failed removal is ignored so that the caller gets the start's error, which is the one
        // that matters.
        fs::remove(file, ignored);
        return std::move(child).take_failure();
    }
    // Without reaping, a child that ends before the player would linger as a zombie process.
    sys::reap_in_background(*child);
    return {};
}

orrisong::Status hand_off_to_main_app(const fs::path& exe, const HandoffState& state) {
    return hand_off_to_main_app(exe, state, sys::temporary_dir());
}

}  // namespace skiffdeck::main_app
