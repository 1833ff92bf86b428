/*
 * Reduces a hand-off to a fingerprint and remembers, per client process, the ones taken lately.
 * The server calls is_repeat before forwarding and record only once its inbox has accepted the
 * message, so a refused hand-off can be tried again.
 */
#include "ipc/hand_off_dedupe.h"

#include "common/siphash.h"

namespace skiffdeck::ipc {

MessageFingerprint fingerprint(OpenMode mode, std::span<const std::string> paths) {
    orrisong::SipHasher13 hasher(0, 0);
    hasher.write_u64_le(static_cast<uint64_t>(mode));
    hasher.write_u64_le(paths.size());
    uint64_t total_length = 0;
    auto feed = [&](std::string_view component) {
        // The length goes in first so that component borders count: "ab", "c" and "a", "bc" would
        // otherwise feed the same bytes.
        hasher.write_u64_le(component.size());
        hasher.write(component);
        total_length += component.size();
    };
    for (const std::string& path : paths) {
        std::string_view rest = path;
        // The root is a component of its own, so "/a" and "a" differ; no other component holds "/".
        if (!rest.empty() && rest.front() == '/') feed("/");
        while (!rest.empty()) {
            size_t slash = rest.find('/');
            std::string_view component = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            // "/m//a/./b" feeds "/", "m", "a" and "b", a total length of 4; ".." is kept like a
            // name.
            if (component.empty() || component == ".") continue;
            feed(component);
        }
        // Marks where one path ends, so that ["a", "b"] and ["a/b"] hash apart.
        hasher.write_u64_le(UINT64_MAX);
    }
    return {hasher.finish(), paths.size(), total_length};
}

bool HandOffDedupe::is_repeat(uint32_t client_pid, const MessageFingerprint& message, TimePoint now) {
    // Entries expire only here; one exactly kRepeatWindow old is already gone.
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.recorded >= kRepeatWindow; });
    auto found = entries_.find({client_pid, message.hash});
    return found != entries_.end() && found->second.path_count == message.path_count &&
           found->second.total_length == message.total_length;
}

void HandOffDedupe::record(uint32_t client_pid, const MessageFingerprint& message, TimePoint now) {
    entries_[{client_pid, message.hash}] = Entry{now, message.path_count, message.total_length};
}

}  // namespace skiffdeck::ipc
