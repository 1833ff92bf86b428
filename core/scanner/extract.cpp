#include "scanner/extract.h"

#include <array>

#include "audio_format/ape/ape_header.h"
#include "audio_format/wavpack/wavpack_reader.h"
#include "common/log.h"
#include "common/path_name.h"

namespace orrisong::scanner {
namespace {

constexpr std::array<std::string_view, 11> kPlainExtensions = {
    "flac", "aiff", "opus", "mp3", "wav", "aif", "m4a", "mp4", "aac", "dsf", "dff",
};

void log_undecodable(const std::string& path, std::string_view reason) {
    log::info(kExtractTarget, "this build cannot decode the stream; not indexing it",
              {{"path", path}, {"codec", reason}});
}

}  // namespace

bool is_indexable(const std::string& path) {
    // ASCII lower-casing answers as full Unicode lower-casing would: the only non-ASCII characters
    // whose lower case is ASCII (KELVIN SIGN to 'k', and 'I' with a dot, which keeps its dot) can
    // never complete an extension we accept.
    const auto extension = lower_file_extension(path);
    if (!extension) return false;
    for (std::string_view plain : kPlainExtensions) {
        if (*extension == plain) return true;
    }
    if (*extension == "wv") {
        const auto refusal = audio_format::wavpack::probe_wavpack_file(path);
        if (!refusal) return true;
        log_undecodable(path, *refusal);
        return false;
    }
    if (*extension == "ape") {
        const auto refusal = audio_format::probe_ape_file(path);
        if (!refusal) return true;
        log_undecodable(path, *refusal);
        return false;
    }
    if (*extension == "ogg" || *extension == "oga") {
        if (!ogg_file_holds_speex(path)) return true;
        log::info(kExtractTarget, "container holds a stream this build cannot decode; not indexing it",
                  {{"path", path}, {"codec", "Speex"}});
        return false;
    }
    return false;
}

}  // namespace orrisong::scanner
