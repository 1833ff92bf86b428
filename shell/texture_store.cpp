/*
 * Keeps images in one map under numeric handles. Each write takes the next number of a store-wide
 * version counter, so a reader holding an old copy can tell that the pixels were replaced.
 */
#include "shell/texture_store.h"

namespace skiffdeck::shell {

TextureHandle TextureStore::add(std::string name, RgbaImage image, TextureOptions options) {
    // An invalid image uses up no id.
    if (!image.is_valid()) return {};
    TextureHandle handle{next_id_++};
    set(handle, std::move(name), std::move(image), options);
    return handle;
}

void TextureStore::set(TextureHandle handle, std::string name, RgbaImage image, TextureOptions options) {
    entries_[handle.value] = Entry{std::move(name), std::move(image), options, next_version_++};
}

void TextureStore::remove(TextureHandle handle) { entries_.erase(handle.value); }

const TextureStore::Entry* TextureStore::find(uint64_t id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace skiffdeck::shell
