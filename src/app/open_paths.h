// Opening paths: files, folders and playlists become queue entries (the scan runs on a worker
// thread); with `play`, the first new entry starts.
#pragma once

#include <string>
#include <vector>

namespace skiffdeck {

class App;

void open_paths(App& app, const std::vector<std::string>& paths, bool play);

}  // namespace skiffdeck
