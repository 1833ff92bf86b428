#include "sys/file_dialog.h"

#include "sys/process/spawn.h"

namespace skiffdeck::sys {
namespace {

// Paths come back absolute and normalised, so "//" never occurs inside one: it separates them,
// where a line break could not (a file name may hold one).
constexpr std::string_view kZenitySeparator = "//";
// Ten thousand long paths; a dialog never answers more.
constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;
// Both programs exit with 1 when the user cancels, and with other codes on errors.
constexpr int kAccepted = 0;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// "*.mp3 *.MP3 *.flac *.FLAC ...": the dialogs match patterns with their letter case.
std::string patterns(const FileDialogRequest& request) {
    std::string out;
    for (const std::string& extension : request.extensions) {
        if (!out.empty()) out += ' ';
        out += "*." + extension + " *." + upper_ascii(extension);
    }
    return out;
}

// The output without the one line break the program ends it with.
std::string_view without_final_line_break(const std::string& output) {
    std::string_view text = output;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<std::string> zenity_args(const FileDialogRequest& request) {
    return {"--file-selection", "--multiple", "--title=" + request.title,
            "--separator=" + std::string(kZenitySeparator),
            "--file-filter=" + request.filter_name + " | " + patterns(request)};
}

std::vector<std::string> kdialog_args(const FileDialogRequest& request) {
    return {"--title", request.title, "--getopenfilename", "--multiple", "--separate-output", "",
            request.filter_name + " (" + patterns(request) + ")"};
}

std::vector<std::string> split_zenity_answer(const std::string& output) {
    std::vector<std::string> paths;
    std::string_view rest = without_final_line_break(output);
    while (!rest.empty()) {
        const size_t at = rest.find(kZenitySeparator);
        const std::string_view path = rest.substr(0, at);
        if (!path.empty()) paths.emplace_back(path);
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kZenitySeparator.size());
    }
    return paths;
}

std::vector<std::string> split_kdialog_answer(const std::string& output) {
    std::vector<std::string> paths;
    std::string_view rest = without_final_line_break(output);
    while (!rest.empty()) {
        const size_t at = rest.find('\n');
        const std::string_view path = rest.substr(0, at);
        if (!path.empty()) paths.emplace_back(path);
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    return paths;
}

orrisong::Result<std::optional<std::vector<std::string>>> open_files_dialog(const FileDialogRequest& request,
                                                                           const EnvLookup& env) {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> (*split)(const std::string&) = nullptr;
    if (auto zenity = find_program("zenity", env)) {
        program = *zenity;
        args = zenity_args(request);
        split = split_zenity_answer;
    } else if (auto kdialog = find_program("kdialog", env)) {
        program = *kdialog;
        args = kdialog_args(request);
        split = split_kdialog_answer;
    } else {
        return orrisong::fail(std::string(kNoDialogProgram));
    }
    TRY(const ProgramOutput answer, run_for_output(program, args, kMaxAnswerBytes, OutputOn::StandardOutput, request.while_open));
    // A dialog closed by the caller chooses nothing, even one that had answered in the same instant.
    if (answer.exit_code != kAccepted || answer.truncated || answer.stopped) return std::optional<std::vector<std::string>>();
    std::vector<std::string> paths = split(answer.output);
    if (paths.empty()) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(std::move(paths));
}

}  // namespace skiffdeck::sys
