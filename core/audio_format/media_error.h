// MediaError: the error value of every reader, decoder and source operation of the decoding
// framework. A kind and a payload; the kind's number is its position in the enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orrisong::audio_format {

enum class MediaErrorKind : uint8_t {
    Io = 0,             // an operating-system or stream I/O error
    Decode = 1,         // malformed data ("opus: empty packet")
    Seek = 2,           // a seek failure, with its sub-kind
    Unsupported = 3,    // a variety the engine does not play ("ape: this stream is not supported")
    Limit = 4,          // a resource limit
    ResetRequired = 5,  // the stream's parameters changed: rebuild the decoder for the default track
};

enum class IoErrorKind : uint8_t {
    UnexpectedEof,
    NotFound,
    PermissionDenied,
    InvalidInput,
    Interrupted,
    BrokenPipe,
    Other,
};

enum class SeekErrorKind : uint8_t {
    Unseekable = 0,
    ForwardOnly = 1,
    OutOfRange = 2,
    InvalidTrack = 3,
};

class MediaError {
public:
    static MediaError io(IoErrorKind kind, std::string message);
    // An end of data inside a structure ("out of bounds" for score callbacks, "end of stream" for reads).
    static MediaError unexpected_eof(std::string message = "end of stream");
    static MediaError from_errno(int error_number);
    static MediaError decode(std::string message);
    static MediaError unsupported(std::string message);
    static MediaError limit(std::string message);
    static MediaError seek(SeekErrorKind kind);
    static MediaError reset_required();

    MediaErrorKind kind() const { return kind_; }
    IoErrorKind io_kind() const { return io_kind_; }
    SeekErrorKind seek_kind() const { return seek_kind_; }
    // The message of an Io, Decode, Unsupported or Limit error.
    const std::string& message() const { return message_; }

    bool is_unexpected_eof() const { return kind_ == MediaErrorKind::Io && io_kind_ == IoErrorKind::UnexpectedEof; }

    // The display text: the message itself for Io, Decode, Unsupported and Limit errors, a fixed
    // text for Seek ("seek error: out of range") and ResetRequired ("decoder needs to be reset").
    std::string text() const;

    friend bool operator==(const MediaError&, const MediaError&) = default;

private:
    MediaErrorKind kind_ = MediaErrorKind::Io;
    IoErrorKind io_kind_ = IoErrorKind::Other;
    SeekErrorKind seek_kind_ = SeekErrorKind::Unseekable;
    std::string message_;
};

template <class T>
using MediaResult = Result<T, MediaError>;

}  // namespace orrisong::audio_format
