/*
 * Chains a byte stream, a file object over it and the tag parsed at offset 0, each built on the
 * member before.
 */
#include "tagio/id3v2_memory.h"

namespace orrisong::tagio {

MemoryId3v2Tag::MemoryId3v2Tag(std::span<const uint8_t> bytes)
    : stream_(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()))),
      file_(&stream_),
      tag_(&file_, 0) {}

}  // namespace orrisong::tagio
