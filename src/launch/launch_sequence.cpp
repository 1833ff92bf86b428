#include "launch/launch_sequence.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "common/files.h"
#include "common/log.h"
#include "common/path_name.h"
#include "common/thread.h"
#include "desktop/program.h"
#include "ipc/hand_off_dedupe.h"
#include "sys/folders.h"
#include "text_encoding/utf8.h"

namespace skiffdeck {
namespace log = orrisong::log;
using Clock = std::chrono::steady_clock;
using orrisong::IoError;
using orrisong::IoErrorKind;

namespace {

// Sleeps `pause`, but not past `deadline`.
void pause_until(Clock::duration pause, Clock::time_point deadline) {
    std::this_thread::sleep_until(std::min(Clock::now() + pause, deadline));
}

bool process_entry_exists(uint32_t pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// A descriptor that becomes readable when the process ends; -1 when the system has none to give
// (the process is gone already, or the kernel predates it).
int open_process_descriptor(uint32_t pid) {
#ifdef SYS_pidfd_open
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

}  // namespace

LaunchServices default_launch_services() {
    LaunchServices services;
    services.claim_single_instance = []() -> orrisong::Result<ClaimedSocket, IoError> {
        TRY(std::string name, ipc::socket_name());
        TRY(sys::LocalListener listener, sys::LocalListener::bind(name));
        return ClaimedSocket{std::move(listener), std::move(name)};
    };
    services.socket_name = [] { return ipc::socket_name(); };
    services.start_hand_off = [](std::string name, std::string message) {
        return ipc::start_hand_off(std::move(name), std::move(message));
    };
    services.serve_verb_classes = drop_verb::serve_verb_classes;
    services.absolute_path = [](std::string_view path) { return orrisong::absolute_path(path); };
    services.temporary_folder = sys::temporary_dir();
    return services;
}

orrisong::Result<std::vector<std::string>, IoError> build_hand_off_messages(
    std::span<const std::string> paths, ipc::OpenMode mode,
    const std::function<std::string(std::string_view)>& absolute_path) {
    std::vector<std::string> messages;
    // The messages sent before, as the player tells them apart: it takes a message from the same
    // launch that equals an earlier one for a repeat of it and drops it (ipc/hand_off_dedupe.h).
    std::vector<ipc::MessageFingerprint> sent;
    // The message being filled: its mode, its paths and the bytes their lines take in either form
    // ("\n" included); it is escaped once one of them is not plain.
    ipc::OpenMode message_mode = mode;
    std::vector<std::string> lines;
    bool escaped = false;
    size_t plain_bytes = 0;
    size_t escaped_bytes = 0;
    // `plain` and `escaped_line` as the loop below works them out for the path.
    auto append_measured = [&](std::string absolute, bool plain, size_t escaped_line) {
        escaped = escaped || !plain;
        plain_bytes += absolute.size() + 1;
        escaped_bytes += escaped_line;
        lines.push_back(std::move(absolute));
    };
    auto append = [&](std::string absolute) {
        const bool plain = ipc::is_plain_path(absolute);
        const size_t escaped_line = ipc::escaped_path_size(absolute) + 1;
        append_measured(std::move(absolute), plain, escaped_line);
    };
    // Ends the message being filled and starts the next with what it carries over: a message equal
    // to one sent before (a list that holds the same paths twice, each time a message long) ends a
    // path earlier, as often as needed, and those paths open the next. The player gets every path,
    // in order.
    auto close_message = [&] {
        std::vector<std::string> carried;
        auto sent_before = [&] { return std::ranges::find(sent, ipc::fingerprint(message_mode, lines)) != sent.end(); };
        while (lines.size() > 1 && sent_before()) {
            carried.push_back(std::move(lines.back()));
            lines.pop_back();
        }
        sent.push_back(ipc::fingerprint(message_mode, lines));
        messages.push_back(ipc::encode_message(message_mode, lines));
        message_mode = ipc::OpenMode::Enqueue;  // what follows is appended behind it
        lines.clear();
        escaped = false;
        plain_bytes = escaped_bytes = 0;
        for (auto it = carried.rbegin(); it != carried.rend(); ++it) append(std::move(*it));
    };
    for (const std::string& path : paths) {
        if (path.empty()) continue;  // names no file, and would end the message early
        std::string absolute = absolute_path ? absolute_path(path) : std::string();
        if (absolute.empty()) absolute = path;
        const bool plain = ipc::is_plain_path(absolute);
        const size_t plain_line = absolute.size() + 1;
        const size_t escaped_line = ipc::escaped_path_size(absolute) + 1;
        auto fits = [&] {
            const bool escaped_with = escaped || !plain;
            const size_t bytes = escaped_with ? escaped_bytes + escaped_line : plain_bytes + plain_line;
            return lines.size() < ipc::kMaxPaths &&
                   ipc::message_size(message_mode, escaped_with, bytes) <= ipc::kMaxMessageBytes;
        };
        // What a closed message carries over fitted beside others, so the loop ends.
        while (!fits() && !lines.empty()) close_message();
        if (!fits() || absolute.find('\0') != std::string::npos) {
            std::string shown;
            orrisong::text_encoding::append_utf8_lossy(
                shown, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
            return orrisong::fail(IoError::custom(IoErrorKind::InvalidInput, shown + " cannot be handed over"));
        }
        append_measured(std::move(absolute), plain, escaped_line);
    }
    if (messages.empty() && lines.empty()) close_message();
    while (!lines.empty()) close_message();
    return messages;
}

std::optional<ipc::IncomingFiles> wait_for_verb_selection(const LaunchServices& services) {
    auto [selection_tx, selections] = orrisong::unbounded<std::optional<ipc::IncomingFiles>>();
    auto [ready_tx, ready] = orrisong::bounded<orrisong::Status>(1);
    auto [stop_tx, stop_rx] = orrisong::bounded<drop_verb::StopServing>(1);
    auto live = std::make_shared<std::atomic<uint32_t>>(0);

    std::thread server;
    try {
        server = orrisong::spawn_named(
            "skiffdeck-com",
            [serve = services.serve_verb_classes,
             link = drop_verb::VerbServerLink{std::move(selection_tx), std::move(ready_tx), std::move(stop_rx),
                                              live}]() mutable {
                if (serve) serve(std::move(link));
            });
    } catch (const std::system_error& e) {
        log::warn(drop_verb::kLogTarget, "verb server thread not started",
                  {{"error", orrisong::os_error_text(e.code().value())}});
        return std::nullopt;
    }

    std::optional<ipc::IncomingFiles> selection;
    auto report = ready.recv();
    if (report && !*report) {
        log::warn(drop_verb::kLogTarget, "verb classes not served", {{"error", report->error().text()}});
    } else if (report) {
        const auto deadline = Clock::now() + services.limits.verb_selection;
        while (!selection) {
            auto received = selections.recv_until(deadline);
            if (!received) break;              // the time is up, or the server has gone
            if (*received) selection = std::move(**received);  // else a released target's wake-up
        }
        if (selection) {
            // Selections that follow the first are discarded, for a while and only as long as the
            // file manager still holds a drop target: its release wakes this loop.
            const auto drain_until = Clock::now() + services.limits.verb_drain;
            while (live->load() != 0) {
                if (!selections.recv_until(drain_until)) break;
            }
        }
    }
    stop_tx.try_send(drop_verb::StopServing{});
    server.join();

    if (!selection)
        log::warn(drop_verb::kLogTarget, "started for a file-manager verb, but nothing was dropped");
    return selection;
}

void wait_for_previous_instance(uint32_t pid, const LaunchLimits& limits) {
    const auto deadline = Clock::now() + limits.previous_instance;
    // Where the system gives a descriptor for the process, its end wakes the wait at once; the
    // process entry is still checked, every poll interval, as the word that counts.
    const int process_fd = open_process_descriptor(pid);
    while (process_entry_exists(pid)) {
        if (Clock::now() >= deadline) {
            log::warn(kRestartTarget, "the previous Skiffdeck is still running", {{"pid", pid}});
            break;
        }
        if (process_fd >= 0) {
            pollfd entry{process_fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, std::min<int>(remaining_ms(deadline), INT32_MAX));
            // Ended (no longer running, though its entry may stay until its parent reaps it).
            if (ready > 0) break;
        } else {
            pause_until(limits.previous_instance_poll, deadline);
        }
    }
    if (process_fd >= 0) ::close(process_fd);
}

std::optional<ClaimedSocket> claim_for_restart(const LaunchServices& services) {
    const auto deadline = Clock::now() + services.limits.restart_claim;
    while (true) {
        auto claimed = services.claim_single_instance();
        if (claimed) return std::move(*claimed);
        if (claimed.error().kind != IoErrorKind::AddressInUse || Clock::now() >= deadline) {
            log::warn(kMainTarget, "single-instance socket unavailable; running standalone",
                      {{"error", claimed.error().text()}});
            return std::nullopt;
        }
        pause_until(services.limits.retry_pause, deadline);
    }
}

SingleInstanceOutcome hand_off_or_claim(std::span<const std::string> paths, ipc::OpenMode mode,
                                        const LaunchServices& services) {
    const auto deadline = Clock::now() + services.limits.hand_off;
    size_t messages_taken = 0;  // by the running player, over every attempt: never sent twice
    std::optional<size_t> message_count;  // once the messages have been built
    // Attempts given up on, with the message each carried: on Linux the message is written as soon
    // as the connection is queued, so a player that answers late (one that hung, then closes) may
    // still take it, and pass it on to a launch of its own while this one becomes the next player.
    struct Unanswered {
        ipc::HandOffAttempt attempt;
        size_t message;
    };
    std::vector<Unanswered> unanswered;
    // Those still unanswered when the launch is done are left running: the launch stopped waiting
    // for them, and each is stuck on the server only until that answers or goes.
    struct Abandon {
        std::vector<Unanswered>& left;
        ~Abandon() {
            for (Unanswered& late : left) ipc::abandon(late.attempt);
        }
    } abandon_unanswered{unanswered};
    // Takes the reports of those attempts that are in (waiting for the others until `until`, when
    // given): a late "taken" counts as taken.
    auto take_late_reports = [&](std::optional<Clock::time_point> until) {
        auto all_taken = [&] { return message_count && messages_taken >= *message_count; };
        for (auto late = unanswered.begin(); late != unanswered.end() && !all_taken();) {
            auto report = until ? late->attempt.report.recv_until(*until) : late->attempt.report.try_recv();
            if (!report && report.error() != orrisong::RecvError::Disconnected) {
                ++late;  // may still come
                continue;
            }
            if (report && *report && **report == ipc::HandOff::Taken && late->message == messages_taken)
                ++messages_taken;
            late = unanswered.erase(late);
        }
        return all_taken();
    };
    auto handed = [&] {
        log::info(kMainTarget, "handed to the running instance", {{"files", paths.size()}});
        return SingleInstanceOutcome{true, std::nullopt};
    };
    while (true) {
        if (take_late_reports(std::nullopt)) return handed();
        // One attempt: hand over the messages not taken yet, in order, each on a connection of its
        // own; the error of any step goes to the decision below.
        auto attempt = [&]() -> orrisong::Result<ipc::HandOff, IoError> {
            TRY(std::vector<std::string> messages, build_hand_off_messages(paths, mode, services.absolute_path));
            message_count = messages.size();
            TRY(std::string name, services.socket_name());
            for (; messages_taken < messages.size(); ++messages_taken) {
                TRY(ipc::HandOffAttempt started, services.start_hand_off(name, std::move(messages[messages_taken])));
                auto report = started.report.recv_until(Clock::now() + services.limits.hand_off_report);
                if (!report) {
                    started.given_up->store(true);
                    unanswered.push_back(Unanswered{std::move(started), messages_taken});
                    return orrisong::fail(
                        IoError::custom(IoErrorKind::TimedOut, "the running instance did not answer"));
                }
                TRY(ipc::HandOff outcome, std::move(*report));
                if (outcome != ipc::HandOff::Taken) return outcome;
            }
            return ipc::HandOff::Taken;
        }();

        if (attempt && *attempt == ipc::HandOff::Taken) return handed();
        if (!attempt) {
            const IoError& error = attempt.error();
            if (error.kind == IoErrorKind::PermissionDenied || error.kind == IoErrorKind::InvalidInput) {
                // These files cannot go to that player: this launch claims once. A socket held by
                // another user leaves it without one; files that cannot be sent to a player of
                // this user that listens end it, since a second player must not start beside it.
                log::warn(kMainTarget, "single-instance check failed", {{"error", error.text()}});
                auto claimed = services.claim_single_instance();
                if (claimed) return {false, std::move(*claimed)};
                const bool own_player_listens = error.kind == IoErrorKind::InvalidInput &&
                                                claimed.error().kind == IoErrorKind::AddressInUse;
                return {own_player_listens, std::nullopt};
            }
            log::debug(kMainTarget, "hand-off failed, trying again", {{"error", error.text()}});
        }

        auto claimed = services.claim_single_instance();
        if (claimed) {
            // The socket is free: the player that did not answer has gone, or is closing and
            // answers its last connections now. One that took the files has them; this launch
            // must not play them a second time.
            if (!unanswered.empty() && take_late_reports(Clock::now() + services.limits.hand_off_report))
                return handed();
            return {false, std::move(*claimed)};
        }
        if (claimed.error().kind != IoErrorKind::AddressInUse) {
            log::warn(kMainTarget, "single-instance socket unavailable; running standalone",
                      {{"error", claimed.error().text()}});
            return {false, std::nullopt};
        }
        if (Clock::now() >= deadline) {
            log::warn(kMainTarget, "another instance holds the socket but does not take the files; giving up");
            return {true, std::nullopt};
        }
        pause_until(services.limits.retry_pause, deadline);
    }
}

std::optional<LaunchPlan> run_launch_sequence(const CommandLine& command_line, Clock::time_point start_instant,
                                              const LaunchServices& services) {
    std::vector<std::string> files = command_line.files;
    ipc::OpenMode mode = command_line.enqueue ? ipc::OpenMode::Enqueue : ipc::OpenMode::Play;
    if (command_line.embedding) {
        auto selection = wait_for_verb_selection(services);
        if (!selection) return std::nullopt;
        files = std::move(selection->paths);
        mode = selection->mode;
    }
    if (command_line.after_pid) wait_for_previous_instance(*command_line.after_pid, services.limits);

    LaunchPlan plan;
    if (command_line.restart_state)
        plan.resume = take_restart_state(*command_line.restart_state, services.temporary_folder);
    plan.restart_lost = command_line.restart_state_lost || (command_line.restart_state && !plan.resume);

    if (plan.resume) {
        plan.socket = claim_for_restart(services);
    } else {
        SingleInstanceOutcome outcome = hand_off_or_claim(files, mode, services);
        if (outcome.ends) return std::nullopt;
        plan.socket = std::move(outcome.socket);
    }
    plan.paths = std::move(files);
    plan.start_instant = start_instant;
    return plan;
}

}  // namespace skiffdeck
