/*
 * Turns an update status into NUL-separated fields and back, and runs the program that writes
 * them. The thread function reads its own executable's path, derives the program's path from it
 * and passes that to run_check_process, which decodes the output and sends a status when there is
 * one. A failure is logged and sends no status, but a repaint is still requested if a callback was
 * given. The encoder and decoder must change together, because the order and count of the fields
 * are the whole format.
 */
#include "update/check_process.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/overloaded.h"
#include "sys/process/spawn.h"

namespace skiffdeck::update {
namespace log = orrisong::log;
namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = '\0';

// Keeps empty fields and returns at least one field, so fields[0] exists even for empty input.
// "ready", "1.2", "windows", "", "/p" joined by NULs come back as five fields, the fourth empty.
// The views point into `bytes`, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view bytes) {
    std::vector<std::string_view> fields;
    while (true) {
        const size_t at = bytes.find(kSeparator);
        fields.push_back(bytes.substr(0, at));
        if (at == std::string_view::npos) return fields;
        bytes.remove_prefix(at + 1);
    }
}

// An empty field still adds its separator once `out` holds something, which keeps the field count
// fixed. The first field must not be empty, or the next one would join without a separator.
void append_field(std::string& out, std::string_view field) {
    if (!out.empty()) out += kSeparator;
    out += field;
}

orrisong::Result<InstallKind> decode_kind(std::string_view name, std::string_view path) {
    if (name == "windows" && path.empty()) return InstallKind{InstallKind::Windows{}};
    if (name == "elsewhere" && path.empty()) return InstallKind{InstallKind::Elsewhere{}};
    if (name == "macapp" && !path.empty()) return InstallKind{InstallKind::MacApp{fs::path(path)}};
    if (name == "appimage" && !path.empty()) return InstallKind{InstallKind::AppImage{fs::path(path)}};
    return orrisong::fail("malformed update check outcome");
}

}  // namespace

std::string encode_outcome(const UpdateStatus& status) {
    std::string out;
    if (const auto* available = status.as<UpdateStatus::Available>()) {
        append_field(out, "available");
        append_field(out, available->version);
    } else if (const auto* ready = status.as<UpdateStatus::Ready>()) {
        append_field(out, "ready");
        append_field(out, ready->version);
        using Fields = std::pair<std::string_view, std::string>;  // the kind's name and its path
        // The path is an owned string because string() returns a temporary that a view would
        // outlive.
        const auto [kind, kind_path] = std::visit(
            orrisong::Overloaded{
                [](const InstallKind::Windows&) { return Fields{"windows", ""}; },
                [](const InstallKind::MacApp& k) { return Fields{"macapp", k.bundle.string()}; },
                [](const InstallKind::AppImage& k) { return Fields{"appimage", k.file.string()}; },
                [](const InstallKind::Elsewhere&) { return Fields{"elsewhere", ""}; },
            },
            ready->install.value);
        append_field(out, kind);
        append_field(out, kind_path);
        append_field(out, ready->package.string());
    }
    // Any other status leaves `out` empty, which decode_outcome reads as nothing to tell.
    return out;
}

orrisong::Result<std::optional<UpdateStatus>> decode_outcome(std::string_view bytes) {
    if (bytes.empty()) return std::optional<UpdateStatus>();
    const std::vector<std::string_view> fields = split_fields(bytes);
    if (fields[0] == "available" && fields.size() == 2 && !fields[1].empty())
        return std::optional<UpdateStatus>(UpdateStatus::Available{std::string(fields[1])});
    // An empty fields[3] is not rejected here, since decode_kind decides by kind whether a path
    // must be present or absent.
    if (fields[0] == "ready" && fields.size() == 5 && !fields[1].empty() && !fields[4].empty()) {
        TRY(InstallKind kind, decode_kind(fields[2], fields[3]));
        return std::optional<UpdateStatus>(
            UpdateStatus::Ready{std::string(fields[1]), fs::path(std::string(fields[4])), std::move(kind)});
    }
    return orrisong::fail("malformed update check outcome");
}

void run_check_process(const std::string& program, const orrisong::Sender<UpdateStatus>& status,
                       const std::function<void()>& request_repaint) {
    auto failed = [](const std::string& error) { log::warn(kLogTarget, "update check failed", {{"error", error}}); };
    auto ran = sys::run_for_output(program, {}, kOutcomeCap, sys::OutputOn::Descriptor3);
    // The exit code and truncation are checked before decoding, because cut output can still have
    // five fields and would then decode with a shortened package path.
    if (!ran) {
        failed(program + ": " + ran.error().text());
    } else if (ran->exit_code != 0) {
        failed(program + " ended with status " + std::to_string(ran->exit_code));
    } else if (ran->truncated) {
        failed(program + " wrote more than " + std::to_string(kOutcomeCap) + " bytes");
    } else if (auto outcome = decode_outcome(ran->output); !outcome) {
        failed(program + ": " + outcome.error().text());
    } else if (*outcome) {
        (void)status.send(std::move(**outcome));  // a receiver that is gone is no concern
    }
    if (request_repaint) request_repaint();
}

std::optional<std::string> update_program_beside(const std::optional<fs::path>& executable) {
    if (!executable || !executable->is_absolute() || !executable->has_parent_path()) return std::nullopt;
    return (executable->parent_path() / kUpdateProgramName).string();
}

void update_thread_in_process_of_its_own(orrisong::Sender<UpdateStatus> status, std::function<void()> request_repaint) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const std::optional<std::string> program = update_program_beside(ec ? std::nullopt : std::optional<fs::path>(self));
    if (!program) {
        log::warn(kLogTarget, "update check failed",
                  {{"error", "this program's own path is unknown (" + (ec ? ec.message() : self.string()) + ")"}});
        if (request_repaint) request_repaint();
        return;
    }
    run_check_process(*program, status, request_repaint);
}

}  // namespace skiffdeck::update
