// Opening the first track while the engine starts: the sound-server connection (several
// milliseconds) and the track's open (probe, headers, decoder set-up) then overlap instead of
// following one another.
#pragma once

#include <string>

#include "audio/track_stream.h"

namespace skiffdeck::audio {

// Starts opening `path` with `opener` at once, on the thread "skiffdeck-audio-open-ahead", and
// returns an opener that hands that result to the first request for `path` (waiting for it where it
// is not ready yet) and opens every other request, and any later one for `path`, with `opener`.
// A result nobody asks for is dropped, which closes its stream. Where the thread cannot be started,
// `opener` is returned as it is.
TrackOpener open_ahead(TrackOpener opener, std::string path);

// The same open, with its result also offered as a PendingOpen: the first request for `path`, through
// either of them, takes it (`pending` is empty where the thread cannot be started).
struct OpenAhead {
    TrackOpener opener;
    PendingOpen pending;
};
OpenAhead start_open_ahead(TrackOpener opener, std::string path);

}  // namespace skiffdeck::audio
