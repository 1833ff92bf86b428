// Fuzzes the engine's reading of a track's tags, pictures and audio properties over arbitrary bytes:
// the chapter guard, the audio tag library's passes and the raw APE items, as a track on disk meets
// them. The first byte picks the file's extension (it counts where the content tells no kind), the
// rest is the file. Whatever the bytes, the read must answer with tags or an error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tagio/read_tags.h"

namespace {

constexpr const char* kExtensions[] = {"mp3", "flac", "m4a", "ogg", "opus", "wav", "aiff", "ape",
                                       "wv",  "mpc",  "aac", "dsf", "dff",  "spx", "oga"};

// One file per extension in a folder of this process's own, rewritten for every input; the folder
// goes when the run ends.
struct Folder {
    std::string path = "/tmp/read_tags_fuzz.XXXXXX";
    Folder() {
        if (!mkdtemp(path.data())) std::abort();
    }
    ~Folder() { ::rmdir(path.c_str()); }
};

std::string file_for(const char* extension) {
    static const Folder folder;
    return folder.path + "/track." + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = file_for(kExtensions[data[0] % std::size(kExtensions)]);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) std::abort();
    if (std::fclose(file) != 0) std::abort();
    (void)orrisong::tagio::read_tags(path);
    std::remove(path.c_str());
    return 0;
}
