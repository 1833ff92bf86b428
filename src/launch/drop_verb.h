// The file manager's drop-target verbs, served while the program runs as "-Embedding": the file
// manager starts the program, drops the selection of a verb ("Play with Skiffdeck", "Add to
// Skiffdeck playlist") on one of two registered drop targets, and the launch goes on with those
// files.
//
// The server runs on the thread "skiffdeck-com" that the launch starts and joins; it talks to the
// launch only through the link below. On Linux the file manager hands a verb's selection to a
// command line instead (the desktop entry's Exec lines), so the binding here reports at once that
// it serves nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/channel.h"
#include "common/result.h"
#include "ipc/protocol.h"

namespace skiffdeck::drop_verb {

inline constexpr std::string_view kLogTarget = "orrisong_skiffdeck::drop_verb";
inline constexpr std::string_view kNotAvailable = "drop-target verbs are not available on this platform";

struct StopServing {};

// What the launch and the verb server share.
struct VerbServerLink {
    // A dropped selection (mode and paths), or none: the wake-up a drop target sends when the file
    // manager releases it.
    orrisong::Sender<std::optional<ipc::IncomingFiles>> selections;
    // One report once the verb classes are served, or the error of serving them.
    orrisong::Sender<orrisong::Status> ready;
    // Ends the server.
    orrisong::Receiver<StopServing> stop;
    // Drop targets the file manager still holds: +1 when one is made, -1 when it is released.
    std::shared_ptr<std::atomic<uint32_t>> live_drop_targets;
};

// The body of the thread "skiffdeck-com".
using VerbServer = std::function<void(VerbServerLink)>;

// This platform's verb server: reports kNotAvailable at once and ends.
void serve_verb_classes(VerbServerLink link);

}  // namespace skiffdeck::drop_verb
