// Starting a library worker: the metadata and artwork workers share the shape of their threads (a
// request receiver, the library event sender and the repaint callback, moved into a named thread).
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/channel.h"
#include "common/result.h"
#include "common/thread.h"
#include "library/library_event.h"

namespace skiffdeck::library {

using WorkerBody = void (*)(orrisong::Receiver<MetadataRequest>, orrisong::Sender<LibraryEvent>, Repaint);

// Runs `body` with the channel ends on a thread named `name`; the error is the operating system's
// reason when no thread can be started.
inline orrisong::Result<std::thread> spawn_worker(std::string_view name, WorkerBody body,
                                                  orrisong::Receiver<MetadataRequest> requests,
                                                  orrisong::Sender<LibraryEvent> events, Repaint repaint) {
    try {
        return orrisong::spawn_named(std::string(name), [body, requests = std::move(requests), events = std::move(events),
                                                         repaint = std::move(repaint)]() mutable {
            body(std::move(requests), std::move(events), std::move(repaint));
        });
    } catch (const std::system_error& e) {
        return orrisong::fail(std::string(e.what()));
    }
}

}  // namespace skiffdeck::library
