#include "audio/open_ahead.h"

#include <memory>
#include <mutex>
#include <optional>

#include "common/channel.h"
#include "common/thread_group.h"

namespace skiffdeck::audio {
namespace {

using OpenResult = TrackOpenResult;

// How long the last opener dropped waits for an open still running (see the engine's open threads).
constexpr std::chrono::milliseconds kExitWait{250};

// The result on its way, until the first request for its path takes it. The last opener dropped
// joins the thread, which ends once its open is done.
struct Ahead {
    std::string path;
    std::mutex mutex;
    std::optional<orrisong::Receiver<OpenResult>> result;  // guarded by mutex; taken once
    orrisong::ThreadGroup thread{kExitWait};              // immutable after open_ahead
};

}  // namespace

OpenAhead start_open_ahead(TrackOpener opener, std::string path) {
    auto ahead = std::make_shared<Ahead>();
    ahead->path = path;
    auto [result_tx, result_rx] = orrisong::bounded<OpenResult>(1);
    auto started = ahead->thread.spawn("skiffdeck-audio-open-ahead",
                                       [reply = std::move(result_tx), path = std::move(path), opener]() {
                                           reply.send(opener(path));
                                       });
    if (!started) return OpenAhead{std::move(opener), PendingOpen()};
    ahead->result = std::move(result_rx);
    PendingOpen pending = [ahead](const std::string& path) -> std::optional<orrisong::Receiver<OpenResult>> {
        std::optional<orrisong::Receiver<OpenResult>> result;
        if (path == ahead->path) {
            std::lock_guard lock(ahead->mutex);
            result.swap(ahead->result);
        }
        return result;
    };
    TrackOpener ahead_opener = [pending, opener = std::move(opener)](const std::string& path) -> OpenResult {
        std::optional<orrisong::Receiver<OpenResult>> result = pending(path);
        if (!result) return opener(path);
        auto got = result->recv();
        if (!got) return opener(path);  // the thread ended without a result
        return std::move(*got);
    };
    return OpenAhead{std::move(ahead_opener), std::move(pending)};
}

TrackOpener open_ahead(TrackOpener opener, std::string path) {
    return start_open_ahead(std::move(opener), std::move(path)).opener;
}

}  // namespace skiffdeck::audio
