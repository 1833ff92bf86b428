#include "app/open_paths.h"

#include "app/app.h"
#include "common/log.h"

namespace skiffdeck {

// The queue and the scan pipeline come with the per-frame logic; until then the paths are noted.
void open_paths(App& app, const std::vector<std::string>& paths, bool play) {
    (void)app;
    orrisong::log::debug(kAppTarget, "paths to open", {{"count", paths.size()}, {"play", play}});
}

}  // namespace skiffdeck
