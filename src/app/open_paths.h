// Opening paths: files, folders and playlists become queue entries (the scan runs on a worker
// thread); with `play`, the first new entry starts. With `replace_group` (a "play" hand-off) the
// tracks found take the queue's place (see take_queue_over); when none is found the queue stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skiffdeck {

class App;

void open_paths(App& app, const std::vector<std::string>& paths, bool play,
                std::optional<uint64_t> replace_group = std::nullopt);

}  // namespace skiffdeck
