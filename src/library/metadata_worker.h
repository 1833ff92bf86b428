// The metadata worker: the thread "skiffdeck-metadata" turns the path of each queue entry into a
// TrackMeta and answers with LibraryEvent::Metadata, followed by one repaint request.
//
// Two roads, as the engine library tells them apart (a DSF or DFF header, else the extension "dsf"
// or "dff" in any letter case):
//   - DSD files: the file's own header gives the rate, channel count and length, the DSD tag
//     readers the title, artist and album; the tag reader is never asked.
//   - every other file: the tag reader gives the tags and the audio properties; when it fails, the
//     stream is probed for its plain facts (DEBUG "tags unreadable; probing the stream").
// Whatever fails, the answer holds at least the file name without its extension as title. A path
// that is not a regular file (a folder, a FIFO, a device) is never opened: its answer is that title
// alone, at once.
//
// Threads: one worker answers every request in arrival order (none is merged or dropped); the
// requests waiting together are read several files at a time, with helper threads of its own
// (OrderedReaders), and each answer is sent, followed by its repaint request, from the worker's
// thread once every earlier one has been. It ends when the App drops the request channel's sender or
// the event channel's receiver, after joining its helpers. read_track_meta runs on the caller's
// thread and blocks on file reads; each file is opened once (see HeadTailFile).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel.h"
#include "common/result.h"
#include "library/library_event.h"
#include "library/track_meta.h"

namespace skiffdeck::library {

inline constexpr std::string_view kMetadataThreadName = "skiffdeck-metadata";

// What the worker answers for one path.
TrackMeta read_track_meta(const std::string& path);

// The title a file without one gets: its name without the last extension ("song" for
// "/music/song.flac"; ".flac" and ".." stay whole), with U+FFFD in place of each piece that is not
// UTF-8 (a Linux name is bytes). None for a path without a file name.
std::optional<std::string> stem_title(std::string_view path);

// The thread body: answers every request in order until either channel closes.
void metadata_thread(orrisong::Receiver<MetadataRequest> requests, orrisong::Sender<LibraryEvent> events,
                     Repaint repaint);

// Starts metadata_thread on a thread named kMetadataThreadName, which the caller joins (it ends
// with the channels); the error is the operating system's reason.
orrisong::Result<std::thread> spawn_metadata_thread(orrisong::Receiver<MetadataRequest> requests,
                                                    orrisong::Sender<LibraryEvent> events, Repaint repaint);

}  // namespace skiffdeck::library
