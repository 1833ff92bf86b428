/*
 * Carries a launch plan across an exec: one side writes it as bytes into a memory file and
 * replaces the process image, the other reads it back from an inherited descriptor. exec_player
 * encodes the plan, parks its descriptors at 10 or above and then copies them to 3 and 4, which
 * stay open across the exec. take_player_launch checks the arguments, reads and decodes descriptor
 * 3, then adopts descriptor 4 if the plan has a socket. The bytes hold no field tags, so
 * encode_launch_plan and decode_launch_plan must go through the fields in the same order and
 * change together.
 */
#include "launch/player_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "common/files.h"
#include "sys/executable.h"

namespace skiffdeck {
using orrisong::fail;

namespace {

// Names the format as well as the kind of data: a change to the field layout needs a new number
// here, or a decoder of the other layout would misread the bytes instead of refusing them.
constexpr std::string_view kMagic = "skiffdeck launch plan 1\n";
// Far beyond any plan (10,000 paths of 4 KiB is 40 MiB); a descriptor holding more is not ours.
constexpr size_t kMaxPlanBytes = 256u * 1024 * 1024;

class Writer {
public:
    // Host byte order is enough, since both ends run on the same machine.
    void u64(uint64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, 8);
        out_.append(bytes, 8);
    }
    void flag(bool value) { out_.push_back(value ? '\1' : '\0'); }
    // The length goes first, so a text may hold NUL or any other byte: "ab" takes 10 bytes, 8 for
    // the length and 2 for itself.
    void text(std::string_view value) {
        u64(value.size());
        out_.append(value);
    }
    void texts(const std::vector<std::string>& values) {
        u64(values.size());
        for (const std::string& value : values) text(value);
    }
    std::string take() { return std::move(out_); }

    explicit Writer(std::string_view magic) : out_(magic) {}

private:
    std::string out_;
};

// Reads what Writer wrote; every read checks the bytes left, so that nothing is read past the end
// and no count makes it allocate more than the input could hold.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool skip(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    std::optional<uint64_t> u64() {
        if (rest_.size() < 8) return std::nullopt;
        uint64_t value = 0;
        std::memcpy(&value, rest_.data(), 8);
        rest_.remove_prefix(8);
        return value;
    }
    std::optional<bool> flag() {
        // The cast matters where char is signed: a byte 0xFF would compare as -1 and pass as a
        // valid flag.
        if (rest_.empty() || static_cast<unsigned char>(rest_[0]) > 1) return std::nullopt;
        const bool value = rest_[0] == '\1';
        rest_.remove_prefix(1);
        return value;
    }
    std::optional<std::string> text() {
        const auto size = u64();
        // Comparing as 64-bit values before the casts below means that they cannot cut off a huge
        // length.
        if (!size || *size > rest_.size()) return std::nullopt;
        std::string value(rest_.substr(0, static_cast<size_t>(*size)));
        rest_.remove_prefix(static_cast<size_t>(*size));
        return value;
    }
    std::optional<std::vector<std::string>> texts() {
        // With 20 bytes left after the count, at most 2 texts can follow, so a count of 3 is
        // refused before reserve sees it.
        const auto count = u64();
        // Each text takes at least its 8-byte length.
        if (!count || *count > rest_.size() / 8) return std::nullopt;
        std::vector<std::string> values;
        values.reserve(static_cast<size_t>(*count));
        for (uint64_t i = 0; i < *count; ++i) {
            auto value = text();
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
        }
        return values;
    }
    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The folder of the running executable, as the kernel names it (bytes, links resolved).
std::optional<std::filesystem::path> own_folder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path();
}

// Puts `fd` on `target` for the exec: a copy without close-on-exec.
bool hand_down(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand here.
    if (fd == target) {
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

}  // namespace

// The smallest plan, with no paths, restart state, socket or program path, is 51 bytes: 24 of
// magic, three flags and three 8-byte numbers.
std::string encode_launch_plan(const LaunchPlan& plan, std::string_view program_path) {
    Writer out(kMagic);
    // Raw steady-clock ticks keep their meaning in the player, because the monotonic clock is
    // shared by the processes of one boot.
    out.u64(static_cast<uint64_t>(plan.start_instant.time_since_epoch().count()));
    out.flag(plan.restart_lost);
    out.texts(plan.paths);
    out.flag(plan.resume.has_value());
    if (plan.resume) {
        out.texts(plan.resume->paths);
        out.flag(plan.resume->index.has_value());
        // Written even without an index, so that the layout stays fixed; the decoder reads this 0
        // and drops it because the flag before it is false.
        out.u64(plan.resume->index.value_or(0));
        out.u64(plan.resume->position_ms);
        out.flag(plan.resume->loaded);
        out.flag(plan.resume->playing);
    }
    out.flag(plan.socket.has_value());
    if (plan.socket) out.text(plan.socket->name);
    out.text(program_path);
    return out.take();
}

orrisong::Result<PlayerLaunch> decode_launch_plan(std::string_view bytes) {
    const auto broken = [] { return fail("not a launch plan"); };
    Reader in(bytes);
    if (!in.skip(kMagic)) return broken();
    PlayerLaunch launch;
    LaunchPlan& plan = launch.plan;
    const auto start = in.u64();
    const auto restart_lost = in.flag();
    auto paths = in.texts();
    const auto has_resume = in.flag();
    // Checking after the group is enough: a failed read gives an empty optional, and the reads
    // after it still stay within the bytes.
    if (!start || !restart_lost || !paths || !has_resume) return broken();
    using Ticks = std::chrono::steady_clock::duration::rep;
    plan.start_instant = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(static_cast<Ticks>(*start)));
    plan.restart_lost = *restart_lost;
    plan.paths = std::move(*paths);
    if (*has_resume) {
        Resume resume;
        auto resume_paths = in.texts();
        const auto has_index = in.flag();
        const auto index = in.u64();
        const auto position = in.u64();
        const auto loaded = in.flag();
        const auto playing = in.flag();
        if (!resume_paths || !has_index || !index || !position || !loaded || !playing) return broken();
        resume.paths = std::move(*resume_paths);
        if (*has_index) resume.index = *index;
        resume.position_ms = *position;
        resume.loaded = *loaded;
        resume.playing = *playing;
        plan.resume = std::move(resume);
    }
    const auto has_socket = in.flag();
    if (!has_socket) return broken();
    if (*has_socket) {
        auto name = in.text();
        if (!name) return broken();
        // The listener stays empty here; take_player_launch fills it from the inherited
        // descriptor.
        plan.socket = ClaimedSocket{sys::LocalListener{}, std::move(*name)};
    }
    auto program = in.text();
    // Bytes left over mean that the two sides disagree on the layout, so they are refused like
    // missing ones.
    if (!program || !in.at_end()) return broken();
    launch.program_path = std::move(*program);
    return launch;
}

orrisong::Error exec_player(LaunchPlan plan) {
    const auto folder = own_folder();
    const std::filesystem::path player = folder ? *folder / kPlayerExecutableName : std::filesystem::path(kPlayerExecutableName);
    auto cannot = [&player](int error) {
        return orrisong::Error("cannot start the player " + player.string() + ": " + orrisong::os_error_text(error));
    };
    const auto program = sys::plain_exe_path();
    // An unknown program path does not stop the launch; it travels as an empty text.
    const std::string bytes = encode_launch_plan(plan, program ? std::string_view(*program) : std::string_view());

    // The socket out of the way of 3 and 4 first, so that putting one in place never closes the
    // other; the claim stays held throughout.
    int socket_fd = -2;
    if (plan.socket) {
        // From here the listener no longer owns the descriptor, so each failure path below has to
        // close the copy itself.
        const int original = plan.socket->listener.release();
        socket_fd = ::fcntl(original, F_DUPFD_CLOEXEC, 10);
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(original);
        if (socket_fd < 0) return cannot(error);
    }
    auto close_socket = [&socket_fd] {
        if (socket_fd >= 0) ::close(socket_fd);
    };

    // A sealed memory file: the player reads exactly what was written.
    const int memory = ::memfd_create("skiffdeck-launch-plan", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0) {
        const int error = errno;
        close_socket();
        return cannot(error);
    }
    size_t written = 0;
    // write may take only part of the bytes, so the loop goes on from `written`. A result of 0
    // counts as EIO, as it would otherwise loop forever.
    while (written < bytes.size()) {
        const ssize_t n = ::write(memory, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(memory);
            close_socket();
            return cannot(error);
        }
        written += static_cast<size_t>(n);
    }
    ::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    ::lseek(memory, 0, SEEK_SET);
    // The memory file may itself have been given number 3 or 4; a copy at 10 or above cannot be
    // overwritten when those are filled.
    const int plan_fd = ::fcntl(memory, F_DUPFD_CLOEXEC, 10);
    const int dup_error = errno;
    ::close(memory);
    if (plan_fd < 0) {
        close_socket();
        return cannot(dup_error);
    }
    // Only the copies on 3 and 4 lose close-on-exec; the ones at 10 and above vanish with a
    // successful exec.
    if (!hand_down(plan_fd, kPlanDescriptor) || (socket_fd >= 0 && !hand_down(socket_fd, kSocketDescriptor))) {
        const int error = errno;
        ::close(plan_fd);
        close_socket();
        return cannot(error);
    }

    const std::string plan_number = std::to_string(kPlanDescriptor);
    const std::string name = player.string();
    // The process keeps its name for ps and the window manager.
    char* const arguments[] = {const_cast<char*>("orrisong-skiffdeck"), const_cast<char*>(kPlanOption.data()),
                               const_cast<char*>(plan_number.c_str()), nullptr};
    ::execv(name.c_str(), arguments);
    // Reached only when execv failed, as a successful one does not return.
    const int error = errno;
    // Nothing was handed down after all: 3 and 4 are closed again, and this process, which still
    // holds the claimed socket, reports the failure.
    ::close(kPlanDescriptor);
    if (socket_fd >= 0) ::close(kSocketDescriptor);
    ::close(plan_fd);
    if (socket_fd >= 0) ::close(socket_fd);
    return cannot(error);
}

orrisong::Result<PlayerLaunch> take_player_launch(int argc, char** argv) {
    // `kPlanOption` is a string_view, so this compares the characters, not the pointers.
    if (argc != 3 || argv[1] != kPlanOption || argv[2] != std::to_string(kPlanDescriptor))
        return fail("orrisong-skiffdeck-player is started by orrisong-skiffdeck");
    auto bytes = orrisong::read_descriptor(kPlanDescriptor, kMaxPlanBytes);
    ::close(kPlanDescriptor);
    if (!bytes) return fail("the launch plan cannot be read: " + bytes.error().message);
    TRY(PlayerLaunch launch, decode_launch_plan(*bytes));
    // Descriptor 4 is taken only when the plan says the socket was handed down on it.
    if (launch.plan.socket) {
        // Done only after the whole plan has decoded, so a broken plan never leads to descriptor 4
        // being touched.
        auto adopted = sys::LocalListener::adopt(kSocketDescriptor);
        if (!adopted) return fail("the single-instance socket was not handed down: " + adopted.error().text());
        launch.plan.socket->listener = std::move(*adopted);
    }
    return launch;
}

}  // namespace skiffdeck
