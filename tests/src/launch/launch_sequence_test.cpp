#include "launch/launch_sequence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/path_name.h"
#include "ipc/hand_off_dedupe.h"
#include "support/ipc_clients.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

using namespace std::chrono_literals;
using orrisong::IoError;
using orrisong::IoErrorKind;
using Clock = std::chrono::steady_clock;

std::string absolute_in_w(std::string_view path) { return orrisong::absolute_path(path, "/w"); }

ClaimedSocket fake_socket() { return ClaimedSocket{sys::LocalListener{}, "fake"}; }

IoError in_use() { return IoError::from_errno(EADDRINUSE); }

// Services whose every step is scripted by the test and counted.
struct FakeLaunch {
    FakeLaunch() {
        services.limits.hand_off = 300ms;
        services.limits.hand_off_report = 40ms;
        services.limits.retry_pause = 10ms;
        services.limits.restart_claim = 300ms;
        services.limits.verb_selection = 300ms;
        services.limits.verb_drain = 5s;
        services.absolute_path = absolute_in_w;
        services.socket_name = [] { return orrisong::Result<std::string, IoError>(std::string("sock")); };
        services.claim_single_instance = [this]() -> orrisong::Result<ClaimedSocket, IoError> {
            ++claims;
            if (claim_in_use_times > 0) {
                --claim_in_use_times;
                return orrisong::fail(in_use());
            }
            if (claim_error) return orrisong::fail(*claim_error);
            return fake_socket();
        };
        services.start_hand_off = [this](std::string name, std::string message)
            -> orrisong::Result<ipc::HandOffAttempt, IoError> {
            std::lock_guard lock(mutex);
            messages.push_back(message);
            auto [tx, rx] = orrisong::bounded<ipc::HandOffReport>(1);
            auto given_up = std::make_shared<std::atomic<bool>>(false);
            flags.push_back(given_up);
            if (!reports.empty()) {
                tx.send(reports.front());
                reports.pop_front();
            } else {
                silent.push_back(std::move(tx));  // a server that never answers
            }
            (void)name;
            return ipc::HandOffAttempt{std::move(rx), given_up};
        };
    }

    LaunchServices services;
    std::mutex mutex;
    std::deque<ipc::HandOffReport> reports;  // one per attempt, then silence
    std::vector<orrisong::Sender<ipc::HandOffReport>> silent;
    std::vector<std::string> messages;
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    int claims = 0;
    int claim_in_use_times = 0;  // this many claims find the socket held
    std::optional<IoError> claim_error;
};

class LaunchSequence : public testing::Test {
protected:
    LaunchSequence() { orrisong::log::set_filter("debug"); }
    ~LaunchSequence() override { orrisong::log::set_filter(orrisong::log::kDefaultFilter); }
    orrisong::log::Capture log;
};

using Messages = std::vector<std::string>;

orrisong::Result<Messages, IoError> build(std::vector<std::string> paths, ipc::OpenMode mode = ipc::OpenMode::Play) {
    return build_hand_off_messages(paths, mode, absolute_in_w);
}

TEST(HandOffMessage, PathsAreMadeAbsoluteAndAnyNameTheKernelTakesIsSent) {
    EXPECT_EQ(*build({}), Messages{"play\n\n"});
    EXPECT_EQ(*build({}, ipc::OpenMode::Enqueue), Messages{"enqueue\n\n"});
    EXPECT_EQ(*build({"song.flac", "./a//b/../c.mp3", "/abs/./x.ogg"}),
              Messages{"play\n/w/song.flac\n/w/a/b/../c.mp3\n/abs/x.ogg\n\n"});
    // A path that cannot be made absolute is sent as it is; an empty one names no file.
    EXPECT_EQ(*build_hand_off_messages(std::vector<std::string>{"rel", ""}, ipc::OpenMode::Play,
                                       [](std::string_view) { return std::string(); }),
              Messages{"play\nrel\n\n"});
    // Names that are not UTF-8 or hold a line end go escaped.
    EXPECT_EQ(*build({"line\nfeed", "carriage\rreturn", "bad\xFFname", "100%"}),
              Messages{"play escaped\n/w/line%0Afeed\n/w/carriage%0Dreturn\n/w/bad%FFname\n/w/100%25\n\n"});

    auto with_nul = build({"ok", std::string("a\0b", 3)});
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(with_nul.error().text(), std::string("a\0b", 3) + " cannot be handed over");
}

TEST(HandOffMessage, AListTooLongForOneMessageGoesInSeveralThatAppend) {
    // 10,000 paths to a message.
    std::vector<std::string> many;
    for (int i = 0; i < 25000; ++i) many.push_back("/m/" + std::to_string(i));
    auto messages = build(many);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_TRUE((*messages)[0].starts_with("play\n/m/0\n"));
    EXPECT_TRUE((*messages)[0].ends_with("\n/m/9999\n\n"));
    EXPECT_TRUE((*messages)[1].starts_with("enqueue\n/m/10000\n"));
    EXPECT_TRUE((*messages)[2].starts_with("enqueue\n/m/20000\n"));
    EXPECT_TRUE((*messages)[2].ends_with("\n/m/24999\n\n"));
    for (const std::string& message : *messages) EXPECT_LE(message.size(), ipc::kMaxMessageBytes);

    // And 4 MiB to a message, counted in the form it goes in: "play\n", the path, "\n", "\n".
    const size_t room = ipc::kMaxMessageBytes - std::string("play\n\n").size() - 1;
    EXPECT_EQ(build({"/" + std::string(room - 1, 'y')})->size(), 1u);
    auto two = build({"/" + std::string(room / 2, 'y'), "/" + std::string(room / 2, 'z')});
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1], "enqueue\n/" + std::string(room / 2, 'z') + "\n\n");
    // Escaping makes a name three times longer: "%FF" for each byte. "play escaped\n", "/", the
    // escaped bytes, "\n" and "\n".
    const size_t most_bytes = (ipc::kMaxMessageBytes - std::string("play escaped\n/\n\n").size()) / 3;
    EXPECT_EQ(build({"/" + std::string(most_bytes, '\xFF')})->size(), 1u);
    // The second message is "enqueue escaped", three bytes longer.
    EXPECT_EQ(build({"/abc", "/" + std::string(most_bytes - 1, '\xFF')})->size(), 2u);
    auto huge = build({"/" + std::string(most_bytes + 1, '\xFF')});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, IoErrorKind::InvalidInput);
}

TEST(HandOffMessage, AListThatRepeatsItselfIsNotTakenForARepeatedHandOff) {
    // The player drops a message from one launch that equals an earlier one from it (a hand-off
    // tried again): a list holding the same 10,000 paths twice or more must not send them as equal
    // messages. The messages go through the player's own check, as a running player takes them.
    auto chunk = [](int from, int count) {
        std::vector<std::string> paths;
        for (int i = from; i < from + count; ++i) paths.push_back("/m/" + std::to_string(i));
        return paths;
    };
    auto times = [](std::vector<std::string> part, int n) {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    std::vector<std::string> alternating = chunk(0, ipc::kMaxPaths);
    for (const std::string& p : chunk(0, ipc::kMaxPaths)) alternating.push_back(p == "/m/0" ? "/m/x" : p);
    for (const std::string& p : chunk(0, ipc::kMaxPaths)) alternating.push_back(p);
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        ipc::OpenMode mode;
    };
    const Case cases[] = {
        {"twice, enqueued", times(chunk(0, ipc::kMaxPaths), 2), ipc::OpenMode::Enqueue},
        {"three times, played", times(chunk(0, ipc::kMaxPaths), 3), ipc::OpenMode::Play},
        {"a short list many times", times(chunk(0, 7), 5000), ipc::OpenMode::Enqueue},
        {"one path throughout", times({"/m/same"}, 3 * ipc::kMaxPaths), ipc::OpenMode::Enqueue},
        {"a repeat after a different message", alternating, ipc::OpenMode::Enqueue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto messages = build(c.paths, c.mode);
        ASSERT_TRUE(messages);
        EXPECT_GT(messages->size(), 1u);
        ipc::HandOffDedupe player;
        const auto now = Clock::now();
        std::vector<std::string> received;
        for (const std::string& message : *messages) {
            EXPECT_LE(message.size(), ipc::kMaxMessageBytes);
            const size_t mode_end = message.find('\n');
            auto mode_line = ipc::parse_mode_line(std::string_view(message).substr(0, mode_end));
            ASSERT_TRUE(mode_line);
            std::vector<std::string> paths;
            for (size_t at = mode_end + 1; message[at] != '\n';) {
                const size_t end = message.find('\n', at);
                paths.push_back(*ipc::decode_path_line(message.substr(at, end - at), mode_line->escaped));
                at = end + 1;
            }
            const ipc::MessageFingerprint fingerprint = ipc::fingerprint(mode_line->mode, paths);
            EXPECT_FALSE(player.is_repeat(42, fingerprint, now)) << "after " << received.size() << " paths";
            player.record(42, fingerprint, now);
            EXPECT_EQ(mode_line->mode, received.empty() ? c.mode : ipc::OpenMode::Enqueue);
            received.insert(received.end(), paths.begin(), paths.end());
        }
        EXPECT_EQ(received, c.paths);
    }
}

TEST_F(LaunchSequence, TakenFilesEndTheLaunch) {
    FakeLaunch fake;
    fake.reports.push_back(ipc::HandOff::Taken);
    const std::vector<std::string> files = {"a.flac", "b.flac"};
    SingleInstanceOutcome outcome = hand_off_or_claim(files, ipc::OpenMode::Enqueue, fake.services);
    EXPECT_TRUE(outcome.ends);
    EXPECT_EQ(fake.claims, 0);
    EXPECT_EQ(fake.messages, std::vector<std::string>{"enqueue\n/w/a.flac\n/w/b.flac\n\n"});
    const auto handed = log.find("handed to the running instance", "orrisong_skiffdeck");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].field("files"), "2");
}

TEST_F(LaunchSequence, WithNobodyListeningTheLaunchBecomesTheSingleInstance) {
    FakeLaunch fake;
    fake.reports.push_back(ipc::HandOff::NotTaken);
    SingleInstanceOutcome outcome = hand_off_or_claim(std::vector<std::string>{}, ipc::OpenMode::Play, fake.services);
    EXPECT_FALSE(outcome.ends);
    EXPECT_TRUE(outcome.socket);
    EXPECT_EQ(fake.claims, 1);
    EXPECT_EQ(fake.messages, std::vector<std::string>{"play\n\n"});  // no files still says so
}

TEST_F(LaunchSequence, ASilentPlayerIsGivenUpOnAfterTheLimit) {
    FakeLaunch fake;
    fake.claim_in_use_times = 1000;
    const auto started = Clock::now();
    SingleInstanceOutcome outcome = hand_off_or_claim(std::vector<std::string>{"x"}, ipc::OpenMode::Play, fake.services);
    const auto took = Clock::now() - started;
    EXPECT_TRUE(outcome.ends);
    EXPECT_FALSE(outcome.socket);
    EXPECT_GE(took, fake.services.limits.hand_off);
    EXPECT_LT(took, fake.services.limits.hand_off + 2s);
    // Every attempt waited for its report, gave up on it and tried to claim.
    ASSERT_GE(fake.messages.size(), 2u);
    EXPECT_EQ(fake.claims, static_cast<int>(fake.messages.size()));
    for (const auto& flag : fake.flags) EXPECT_TRUE(flag->load());
    const auto retries = log.find("hand-off failed, trying again", "orrisong_skiffdeck");
    ASSERT_EQ(retries.size(), fake.messages.size());
    EXPECT_EQ(retries[0].level, orrisong::log::Level::Debug);
    EXPECT_EQ(retries[0].field("error"), "the running instance did not answer");
    const auto gave_up =
        log.find("another instance holds the socket but does not take the files; giving up", "orrisong_skiffdeck");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up[0].level, orrisong::log::Level::Warn);
}

TEST_F(LaunchSequence, FilesThatCannotBeSentOrAForeignSocketClaimOnce) {
    struct Case {
        std::vector<std::string> files;
        std::optional<ipc::HandOffReport> report;
        int claim_in_use_times;
        bool ends;    // a player of this user listens: no second one beside it
        bool socket;
        std::string error;
    };
    const std::string nul("a\0b", 3);
    const Case cases[] = {
        {{nul}, std::nullopt, 1, true, false, nul + " cannot be handed over"},
        {{nul}, std::nullopt, 0, false, true, nul + " cannot be handed over"},
        // Held by another user: this launch runs without a socket.
        {{"f"}, ipc::HandOffReport(orrisong::fail(IoError::custom(IoErrorKind::PermissionDenied,
                                                                   "the socket is held by another user"))),
         1, false, false, "the socket is held by another user"},
    };
    for (const Case& c : cases) {
        FakeLaunch fake;
        fake.claim_in_use_times = c.claim_in_use_times;
        if (c.report) fake.reports.push_back(*c.report);
        log.clear();
        SingleInstanceOutcome outcome = hand_off_or_claim(c.files, ipc::OpenMode::Play, fake.services);
        EXPECT_EQ(outcome.ends, c.ends) << c.error;
        EXPECT_EQ(outcome.socket.has_value(), c.socket) << c.error;
        EXPECT_EQ(fake.claims, 1) << c.error;
        const auto failed = log.find("single-instance check failed", "orrisong_skiffdeck");
        ASSERT_EQ(failed.size(), 1u) << c.error;
        EXPECT_EQ(failed[0].field("error"), c.error);
        EXPECT_EQ(log.records().size(), 1u) << "a failed claim is not logged";
    }
}

TEST_F(LaunchSequence, SeveralMessagesGoInOrderAndATakenOneIsNotSentAgain) {
    FakeLaunch fake;
    fake.claim_in_use_times = 1;  // the player holds the socket while it refuses the second message
    fake.reports = {ipc::HandOff::Taken, ipc::HandOff::NotTaken, ipc::HandOff::Taken, ipc::HandOff::Taken};
    // Room for the retry however slowly 25,000 paths are made into messages (a loaded machine, a
    // sanitized build): the deadline is not what this test is about.
    fake.services.limits.hand_off = 30s;
    std::vector<std::string> files;
    for (int i = 0; i < 25000; ++i) files.push_back(std::to_string(i));
    SingleInstanceOutcome outcome = hand_off_or_claim(files, ipc::OpenMode::Play, fake.services);
    EXPECT_TRUE(outcome.ends);
    EXPECT_EQ(fake.claims, 1);
    ASSERT_EQ(fake.messages.size(), 4u);
    EXPECT_TRUE(fake.messages[0].starts_with("play\n/w/0\n"));
    EXPECT_TRUE(fake.messages[1].starts_with("enqueue\n/w/10000\n"));
    EXPECT_EQ(fake.messages[2], fake.messages[1]);  // the refused one, tried again
    EXPECT_TRUE(fake.messages[3].starts_with("enqueue\n/w/20000\n"));
    const auto handed = log.find("handed to the running instance", "orrisong_skiffdeck");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].field("files"), "25000");
}

// A player that hung past the wait for its answer, then closes: it still takes the message queued
// on the connection the launch gave up on, and answers it as it frees the socket. The launch that
// then claims the socket must not become a player of those files too (the closing player passes
// them on to a new launch of its own): a late "ok" ends it as handed over. Without one it becomes
// the player, also when the answer never comes.
TEST_F(LaunchSequence, ALateAnswerFromAPlayerThatClosedCountsAsTaken) {
    struct Case {
        std::string name;
        std::optional<ipc::HandOffReport> late;  // sent as the socket is claimed; none: never
        bool ends;
    };
    const Case cases[] = {
        {"late ok", ipc::HandOff::Taken, true},
        {"closed without an answer", ipc::HandOff::NotTaken, false},
        {"a connection error", ipc::HandOffReport(orrisong::fail(IoError::from_errno(ECONNRESET))), false},
        {"no answer at all", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLaunch fake;
        fake.claim_in_use_times = 1;  // the hung player still holds the socket at the first claim
        fake.services.claim_single_instance = [&]() -> orrisong::Result<ClaimedSocket, IoError> {
            ++fake.claims;
            if (fake.claim_in_use_times > 0) {
                --fake.claim_in_use_times;
                return orrisong::fail(in_use());
            }
            // It closes: it answers the connections it had taken, then lets the socket go.
            std::lock_guard lock(fake.mutex);
            if (c.late) fake.silent.front().send(*c.late);
            return fake_socket();
        };
        log.clear();
        SingleInstanceOutcome outcome =
            hand_off_or_claim(std::vector<std::string>{"a.flac"}, ipc::OpenMode::Enqueue, fake.services);
        EXPECT_EQ(outcome.ends, c.ends);
        EXPECT_EQ(outcome.socket.has_value(), !c.ends);
        EXPECT_EQ(fake.claims, 2);
        // The second attempt's message went to the same player, which did not answer it either.
        EXPECT_EQ(fake.messages, Messages(2, "enqueue\n/w/a.flac\n\n"));
        EXPECT_EQ(log.find("handed to the running instance", "orrisong_skiffdeck").size(), c.ends ? 1u : 0u);
    }
}

TEST_F(LaunchSequence, ASocketThatCannotBeCreatedRunsStandalone) {
    FakeLaunch fake;
    fake.reports.push_back(ipc::HandOff::NotTaken);
    fake.claim_error = IoError::from_errno(EACCES);
    SingleInstanceOutcome outcome = hand_off_or_claim(std::vector<std::string>{}, ipc::OpenMode::Play, fake.services);
    EXPECT_FALSE(outcome.ends);
    EXPECT_FALSE(outcome.socket);
    const auto warned = log.find("single-instance socket unavailable; running standalone", "orrisong_skiffdeck");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), "Permission denied (os error 13)");
}

TEST_F(LaunchSequence, ARestartClaimsOnceTheOldPlayerHasLetGo) {
    FakeLaunch fake;
    fake.claim_in_use_times = 5;
    EXPECT_TRUE(claim_for_restart(fake.services));
    EXPECT_EQ(fake.claims, 6);
    EXPECT_TRUE(fake.messages.empty());
    EXPECT_TRUE(log.records().empty());

    FakeLaunch held;
    held.claim_in_use_times = 1000;
    const auto started = Clock::now();
    EXPECT_FALSE(claim_for_restart(held.services));
    EXPECT_GE(Clock::now() - started, held.services.limits.restart_claim);
    const auto warned = log.find("single-instance socket unavailable; running standalone", "orrisong_skiffdeck");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), "Address already in use (os error 98)");
}

TEST_F(LaunchSequence, TheWaitForThePreviousPlayerEndsWithIt) {
    LaunchLimits limits;
    limits.previous_instance = 10s;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::usleep(200 * 1000);
        ::_exit(0);
    }
    // A reaper stands for the parent of a real predecessor.
    std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
    const auto started = Clock::now();
    wait_for_previous_instance(static_cast<uint32_t>(child), limits);
    EXPECT_LT(Clock::now() - started, 5s);
    reaper.join();
    EXPECT_EQ(log.count("the previous Skiffdeck is still running"), 0u);

    // No such process: at once.
    wait_for_previous_instance(4294967295u, limits);
    wait_for_previous_instance(0, limits);
    EXPECT_EQ(log.count("the previous Skiffdeck is still running"), 0u);
}

TEST_F(LaunchSequence, APreviousPlayerThatStaysIsWaitedForUntilTheLimit) {
    LaunchLimits limits;
    limits.previous_instance = 150ms;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto started = Clock::now();
    wait_for_previous_instance(static_cast<uint32_t>(child), limits);
    EXPECT_GE(Clock::now() - started, limits.previous_instance);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto warned = log.find("the previous Skiffdeck is still running", "orrisong_skiffdeck::restart");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("pid"), std::to_string(child));
}

// A verb server that drops what the test scripts, from its own thread as the file manager would.
struct ScriptedVerbs {
    std::chrono::milliseconds first_after{0};
    std::vector<ipc::IncomingFiles> drops;
    bool release_after_first = false;  // the file manager lets go of its target right after dropping
    bool report = true;
    std::atomic<bool> stopped{false};

    drop_verb::VerbServer server() {
        return [this](drop_verb::VerbServerLink link) {
            if (!report) return;
            link.ready.send(orrisong::Status{});
            std::this_thread::sleep_for(first_after);
            for (size_t i = 0; i < drops.size(); ++i) {
                link.live_drop_targets->fetch_add(1);
                link.selections.send(drops[i]);
                if (i == 0 && release_after_first) {
                    link.live_drop_targets->fetch_sub(1);
                    link.selections.send(std::nullopt);
                    break;
                }
            }
            (void)link.stop.recv();
            stopped = true;
        };
    }
};

TEST_F(LaunchSequence, TheFirstDroppedSelectionIsTakenAndLaterOnesDiscarded) {
    FakeLaunch fake;
    fake.services.limits.verb_drain = 200ms;
    ScriptedVerbs verbs;
    verbs.first_after = 50ms;
    verbs.drops = {{{"/x/one.flac"}, ipc::OpenMode::Enqueue}, {{"/x/two.flac"}, ipc::OpenMode::Play}};
    fake.services.serve_verb_classes = verbs.server();
    auto selection = wait_for_verb_selection(fake.services);
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection, (ipc::IncomingFiles{{"/x/one.flac"}, ipc::OpenMode::Enqueue}));
    EXPECT_TRUE(verbs.stopped);  // stopped and joined
    EXPECT_TRUE(log.records().empty());
}

TEST_F(LaunchSequence, AReleasedDropTargetEndsTheDrainAtOnce) {
    FakeLaunch fake;  // a 5 s drain
    ScriptedVerbs verbs;
    verbs.drops = {{{"/x/one.flac"}, ipc::OpenMode::Play}};
    verbs.release_after_first = true;
    fake.services.serve_verb_classes = verbs.server();
    const auto started = Clock::now();
    auto selection = wait_for_verb_selection(fake.services);
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->paths, std::vector<std::string>{"/x/one.flac"});
}

TEST_F(LaunchSequence, NoSelectionEndsTheLaunchWithItsWarnings) {
    struct Case {
        std::string name;
        drop_verb::VerbServer server;
        std::vector<std::string> warnings;
    };
    ScriptedVerbs nothing;  // ready, but nothing is dropped in time
    ScriptedVerbs mute;     // ends without a report
    mute.report = false;
    const std::string nothing_dropped = "started for a file-manager verb, but nothing was dropped";
    const Case cases[] = {
        {"this platform's", drop_verb::serve_verb_classes, {"verb classes not served", nothing_dropped}},
        {"nothing dropped", nothing.server(), {nothing_dropped}},
        {"no report", mute.server(), {nothing_dropped}},
    };
    for (const Case& c : cases) {
        FakeLaunch fake;
        fake.services.serve_verb_classes = c.server;
        log.clear();
        EXPECT_FALSE(wait_for_verb_selection(fake.services)) << c.name;
        std::vector<std::string> warnings;
        for (const auto& record : log.records()) {
            EXPECT_EQ(record.target, "orrisong_skiffdeck::drop_verb");
            warnings.push_back(record.message);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
    FakeLaunch fake;
    log.clear();
    EXPECT_FALSE(wait_for_verb_selection(fake.services));  // the real binding, through the default
}

TEST_F(LaunchSequence, TheSequenceTakesARestartStateAndOnlyClaims) {
    test_support::TempDir runtime;
    const auto state = runtime.path() / "orrisong-skiffdeck-restart-1-0123456789abcdef.json";
    test_support::write_text(state.string(), R"({"paths":["/m/a.flac"],"index":0,"position_ms":7,"loaded":true,"playing":true})");
    FakeLaunch fake;
    fake.services.temporary_folder = runtime.path();
    fake.claim_in_use_times = 3;  // the old player still holds the socket for a moment
    CommandLine command_line;
    command_line.files = {"ignored-for-the-hand-off.flac"};
    command_line.restart_state = state.string();
    command_line.after_pid = 4294967295u;
    const auto start = Clock::now();
    auto plan = run_launch_sequence(command_line, start, fake.services);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->socket);
    EXPECT_EQ(plan->resume, (Resume{{"/m/a.flac"}, 0, 7, true, true}));
    EXPECT_FALSE(plan->restart_lost);
    EXPECT_EQ(plan->start_instant, start);
    EXPECT_EQ(plan->paths, command_line.files);
    EXPECT_TRUE(fake.messages.empty());
    EXPECT_EQ(fake.claims, 4);
}

TEST_F(LaunchSequence, ALostRestartStateStillRunsTheHandOffDecision) {
    struct Case {
        std::string name;
        bool lost_flag;
        std::optional<std::string> state;
    };
    const Case cases[] = {
        {"--restart-state-lost", true, std::nullopt},
        {"a state that is not one", false, std::string("/nowhere/orrisong-skiffdeck-restart-1-0000000000000000.json")},
    };
    for (const Case& c : cases) {
        FakeLaunch fake;
        fake.reports.push_back(ipc::HandOff::NotTaken);
        CommandLine command_line;
        command_line.restart_state_lost = c.lost_flag;
        command_line.restart_state = c.state;
        command_line.files = {"a.flac"};
        auto plan = run_launch_sequence(command_line, Clock::now(), fake.services);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_TRUE(plan->restart_lost) << c.name;
        EXPECT_FALSE(plan->resume) << c.name;
        EXPECT_TRUE(plan->socket) << c.name;
        EXPECT_EQ(fake.messages, std::vector<std::string>{"play\n/w/a.flac\n\n"}) << c.name;
        EXPECT_EQ(plan->paths, std::vector<std::string>{"a.flac"}) << c.name;  // the window gets them as given
    }
}

TEST_F(LaunchSequence, AVerbSelectionReplacesTheCommandLineFilesAndMode) {
    FakeLaunch fake;
    fake.reports.push_back(ipc::HandOff::Taken);
    ScriptedVerbs verbs;
    verbs.drops = {{{"/d/x.flac", "/d/y.flac"}, ipc::OpenMode::Enqueue}};
    verbs.release_after_first = true;
    fake.services.serve_verb_classes = verbs.server();
    CommandLine command_line;
    command_line.embedding = true;
    command_line.files = {"dropped-anyway.flac"};
    EXPECT_FALSE(run_launch_sequence(command_line, Clock::now(), fake.services));  // handed over
    EXPECT_EQ(fake.messages, std::vector<std::string>{"enqueue\n/d/x.flac\n/d/y.flac\n\n"});

    FakeLaunch linux_verbs;
    EXPECT_FALSE(run_launch_sequence(command_line, Clock::now(), [&] {
        LaunchServices s = linux_verbs.services;
        s.serve_verb_classes = drop_verb::serve_verb_classes;
        return s;
    }()));
    EXPECT_TRUE(linux_verbs.messages.empty());
}

TEST_F(LaunchSequence, ASecondLaunchHandsItsFilesToARealServer) {
    const std::string name = ipc::testing::unique_socket_name();
    ipc::IpcServerOptions options;
    options.name = name;
    auto server = ipc::claim_single_instance(options);
    ASSERT_TRUE(server);

    LaunchServices services = default_launch_services();
    services.socket_name = [name] { return orrisong::Result<std::string, IoError>(name); };
    services.claim_single_instance = [name]() -> orrisong::Result<ClaimedSocket, IoError> {
        TRY(sys::LocalListener listener, sys::LocalListener::bind(name));
        return ClaimedSocket{std::move(listener), name};
    };
    services.absolute_path = absolute_in_w;
    CommandLine command_line;
    command_line.files = {"song.flac", "/m//other.mp3"};
    command_line.enqueue = true;
    EXPECT_FALSE(run_launch_sequence(command_line, Clock::now(), services));
    auto received = server->inbox.recv_timeout(5s);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (ipc::IncomingFiles{{"/w/song.flac", "/m/other.mp3"}, ipc::OpenMode::Enqueue}));
}

// On real sockets: a player that holds the socket but never takes a connection up (hung). Each
// attempt's thread stays in its read; once the limit has passed the launch gives up with its one
// warning and leaves those threads behind, as a launch that stops waiting does, at once and
// without a warning for each of them.
TEST_F(LaunchSequence, AHungPlayerIsGivenUpOnWithItsOneWarning) {
    const std::string name = ipc::testing::unique_socket_name();
    auto hung = sys::LocalListener::bind(name);
    ASSERT_TRUE(hung);

    LaunchServices services = default_launch_services();
    services.limits.hand_off = 500ms;
    services.limits.hand_off_report = 40ms;
    services.limits.retry_pause = 10ms;
    services.socket_name = [name] { return orrisong::Result<std::string, IoError>(name); };
    services.absolute_path = absolute_in_w;
    services.claim_single_instance = [name]() -> orrisong::Result<ClaimedSocket, IoError> {
        TRY(sys::LocalListener listener, sys::LocalListener::bind(name));
        return ClaimedSocket{std::move(listener), name};
    };
    SingleInstanceOutcome outcome =
        hand_off_or_claim(std::vector<std::string>{"song.flac"}, ipc::OpenMode::Play, services);
    EXPECT_TRUE(outcome.ends);
    EXPECT_FALSE(outcome.socket);
    const size_t attempts = log.count("hand-off failed, trying again", "orrisong_skiffdeck");
    ASSERT_GE(attempts, 3u);
    std::vector<std::string> warnings;
    for (const auto& record : log.records())
        if (record.level >= orrisong::log::Level::Warn) warnings.push_back(record.target + ": " + record.message);
    EXPECT_EQ(warnings, std::vector<std::string>{"orrisong_skiffdeck: another instance holds the socket but does "
                                                 "not take the files; giving up"});
}

// The same on real sockets: a player that does not accept (hung) while the launch's first attempt
// waits; as the launch tries to claim, it comes back and closes, answering "ok" to the connection
// it had queued and letting the socket go. The launch's claim then succeeds, but the player took
// the files: the launch ends as handed over, with its socket released.
TEST_F(LaunchSequence, AFileTakenByAPlayerThatHungAndClosedIsNotPlayedAgain) {
    const std::string name = ipc::testing::unique_socket_name();
    auto bound = sys::LocalListener::bind(name);
    ASSERT_TRUE(bound);
    std::optional<sys::LocalListener> hung(std::move(*bound));

    LaunchServices services = default_launch_services();
    services.limits.hand_off_report = 1s;
    services.limits.retry_pause = 10ms;
    services.socket_name = [name] { return orrisong::Result<std::string, IoError>(name); };
    services.absolute_path = absolute_in_w;
    std::string taken;
    int claims = 0;
    services.claim_single_instance = [&]() -> orrisong::Result<ClaimedSocket, IoError> {
        ++claims;
        if (hung) {
            auto connection = hung->accept();
            if (connection) {
                char buffer[256];
                while (!taken.ends_with("\n\n")) {
                    auto got = connection->read_some(buffer, Clock::now() + 5s);
                    if (!got || *got == 0) break;
                    taken.append(buffer, *got);
                }
                (void)connection->write_all(ipc::kReply);
            }
            hung.reset();
        }
        TRY(sys::LocalListener listener, sys::LocalListener::bind(name));
        return ClaimedSocket{std::move(listener), name};
    };
    SingleInstanceOutcome outcome =
        hand_off_or_claim(std::vector<std::string>{"song.flac"}, ipc::OpenMode::Enqueue, services);
    EXPECT_EQ(taken, "enqueue\n/w/song.flac\n\n");
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(outcome.ends);
    EXPECT_FALSE(outcome.socket);
    // The claimed socket went with the launch: the next one can take it.
    EXPECT_TRUE(sys::LocalListener::bind(name));
}

}  // namespace
}  // namespace skiffdeck
