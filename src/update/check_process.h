// The update check in a process of its own. The check opens libcurl and the TLS libraries it pulls
// in, about 8 MB that a process cannot give back afterwards (OpenSSL is never unloaded); the player
// keeps that out of its own memory by running the check as the small program
// orrisong-skiffdeck-update beside it. That program logs where the player logs (it inherits standard
// output and error), exactly as the check does in the player, and writes its outcome on descriptor 3.
//
// The outcome, fields separated by NUL bytes: nothing when there is nothing to tell (up to date, or
// the check failed, which the program logged); "available", version; "ready", version, install kind
// ("windows", "macapp", "appimage", "elsewhere"), the kind's path (empty for the first and last) and
// the verified package's path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "common/result.h"
#include "update/update_status.h"

namespace skiffdeck::update {

inline constexpr std::string_view kUpdateProgramName = "orrisong-skiffdeck-update";
inline constexpr size_t kOutcomeCap = 64 * 1024;

std::string encode_outcome(const UpdateStatus& status);
// None when there is nothing to tell; fails with "malformed update check outcome" on anything else.
orrisong::Result<std::optional<UpdateStatus>> decode_outcome(std::string_view bytes);

// The program's side: runs the check as the player's update thread would and writes its outcome to
// `out_fd`. Returns the exit code: 0, or 1 when the outcome could not be written.
int run_check_for_player(int out_fd);

// The player's side: runs `program` and sends what it found on `status`, then asks for one repaint.
// A program that cannot start, ends with another code than 0, writes more than kOutcomeCap or
// something that does not decode gives WARN "update check failed" with the reason.
void run_check_process(const std::string& program, const orrisong::Sender<UpdateStatus>& status,
                       const std::function<void()>& request_repaint);

// The update program beside `executable` (this program's own path); none when that path is not
// known as an absolute one: a bare name would be looked for in the current folder, which may hold
// anything.
std::optional<std::string> update_program_beside(const std::optional<std::filesystem::path>& executable);

// The App's update thread: run_check_process with the program beside this executable; a WARN
// "update check failed" when this executable's path cannot be read.
void update_thread_in_process_of_its_own(orrisong::Sender<UpdateStatus> status, std::function<void()> request_repaint);

}  // namespace skiffdeck::update
