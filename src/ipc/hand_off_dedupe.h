// Recognises a later launch that sends the same hand-off again (its first attempt was taken, but it
// stopped waiting for the answer and tried once more): the same client process and the same
// message within 60 s. Such a repeat is answered "ok" without being forwarded a second time.
//
// A message is known by a SipHash-1-3 (keys 0) of its mode, its path count and its paths split into
// components, so that spellings of a path that differ only in repeated "/" or in "." components
// count as one; "\" is an ordinary character of a Linux name. A match also compares the path count
// and the total length of the components, so that a hash collision never swallows a different
// message.
//
// Not thread-safe: the server guards it with one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "ipc/protocol.h"

namespace skiffdeck::ipc {

struct MessageFingerprint {
    uint64_t hash = 0;
    uint64_t path_count = 0;
    uint64_t total_length = 0;  // of every path's components

    friend bool operator==(const MessageFingerprint&, const MessageFingerprint&) = default;
};

MessageFingerprint fingerprint(OpenMode mode, std::span<const std::string> paths);

class HandOffDedupe {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Drops every entry recorded kRepeatWindow or more before `now`, then tells whether this client
    // sent this message since.
    bool is_repeat(uint32_t client_pid, const MessageFingerprint& message, TimePoint now);
    // Records a forwarded message (replacing the time of an equal one).
    void record(uint32_t client_pid, const MessageFingerprint& message, TimePoint now);

    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        TimePoint recorded;
        uint64_t path_count;
        uint64_t total_length;
    };
    std::map<std::pair<uint32_t, uint64_t>, Entry> entries_;
};

}  // namespace skiffdeck::ipc
