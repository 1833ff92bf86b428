// The artwork worker: the thread "skiffdeck-artwork" finds the cover of the track that starts
// playing and answers with LibraryEvent::Artwork (the picture reduced to at most 1024 x 1024 RGBA, or
// none), followed by one repaint request.
//
// Where the cover comes from, in order:
//   1. a picture in the file's primary tag (the tag the metadata worker reads): the first front
//      cover, else the first picture;
//   2. an image file in the track's folder named cover, folder, front, album or artwork (best first)
//      with the extension jpg, jpeg, png or webp, letter case ignored; among names of equal rank the
//      first in listing order wins. Only regular files count (links followed): a folder or FIFO
//      called cover.jpg is passed over. A file larger than kMaxCoverBytes gives no cover.
// A picture that fails to decode is logged at DEBUG ("cover decode failed") and counts as none; no
// other failure is logged.
//
// Threads: one worker, one request at a time. Only the newest request matters: requests that queued
// up while it worked are dropped unanswered, except the last one. It ends when the App drops the
// request channel's sender or the event channel's receiver. find_cover runs on the caller's thread
// and blocks on file reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel.h"
#include "common/result.h"
#include "library/library_event.h"

namespace skiffdeck::library {

inline constexpr std::string_view kArtworkThreadName = "skiffdeck-artwork";

// The rank of a folder picture's file name, 0 ("cover") to 4 ("artwork"), or none for a name that is
// no cover name or has no accepted extension (stem and extension must be UTF-8).
std::optional<int> folder_picture_rank(std::string_view file_name);

// The folder picture chosen in `folder`, or none (no candidate, or the folder cannot be listed).
std::optional<std::string> find_folder_picture(const std::string& folder);

// The cover of the track at `path`: embedded, else from its folder; none when neither gives one.
std::optional<RgbaImage> find_cover(const std::string& path);

// The thread body: answers the newest request each time it comes back, until either channel closes.
void artwork_thread(orrisong::Receiver<MetadataRequest> requests, orrisong::Sender<LibraryEvent> events,
                    Repaint repaint);

// Starts artwork_thread on a thread named kArtworkThreadName, which the caller joins (it ends
// with the channels); the error is the operating system's reason.
orrisong::Result<std::thread> spawn_artwork_thread(orrisong::Receiver<MetadataRequest> requests,
                                                   orrisong::Sender<LibraryEvent> events, Repaint repaint);

}  // namespace skiffdeck::library
