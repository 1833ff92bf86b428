/*
 * Builds error values through named factories and turns them into display text. Each factory
 * starts from a default object and fills only the fields its kind uses, so errors made alike
 * compare equal. End-of-data and system errors both go through io, which sets the sub-kind and
 * message together. text() then chooses its wording by kind.
 */
#include "audio_format/media_error.h"

#include <cerrno>
#include <cstring>

namespace orrisong::audio_format {

MediaError MediaError::io(IoErrorKind kind, std::string message) {
    MediaError e;
    e.kind_ = MediaErrorKind::Io;
    e.io_kind_ = kind;
    e.message_ = std::move(message);
    return e;
}

MediaError MediaError::unexpected_eof(std::string message) { return io(IoErrorKind::UnexpectedEof, std::move(message)); }

// Takes the number as an argument, so the caller must save errno before another call can change
// it.
MediaError MediaError::from_errno(int error_number) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (error_number) {
        case ENOENT: kind = IoErrorKind::NotFound; break;
        case EACCES:
        case EPERM: kind = IoErrorKind::PermissionDenied; break;
        case EINTR: kind = IoErrorKind::Interrupted; break;
        case EPIPE: kind = IoErrorKind::BrokenPipe; break;
        case EINVAL: kind = IoErrorKind::InvalidInput; break;
        // Unlisted numbers, such as EIO, stay Other but still carry the system's message.
        default: break;
    }
    // The text is copied into a string at once, since a later strerror call may overwrite its
    // buffer.
    return io(kind, std::strerror(error_number));
}

MediaError MediaError::decode(std::string message) {
    MediaError e;
    e.kind_ = MediaErrorKind::Decode;
    e.message_ = std::move(message);
    return e;
}

MediaError MediaError::unsupported(std::string message) {
    MediaError e;
    e.kind_ = MediaErrorKind::Unsupported;
    e.message_ = std::move(message);
    return e;
}

MediaError MediaError::limit(std::string message) {
    MediaError e;
    e.kind_ = MediaErrorKind::Limit;
    e.message_ = std::move(message);
    return e;
}

// The message stays empty; text() derives the wording from the sub-kind.
MediaError MediaError::seek(SeekErrorKind kind) {
    MediaError e;
    e.kind_ = MediaErrorKind::Seek;
    e.seek_kind_ = kind;
    return e;
}

MediaError MediaError::reset_required() {
    MediaError e;
    e.kind_ = MediaErrorKind::ResetRequired;
    return e;
}

std::string MediaError::text() const {
    switch (kind_) {
        case MediaErrorKind::Io:
        case MediaErrorKind::Decode:
        case MediaErrorKind::Unsupported:
        case MediaErrorKind::Limit:
            return message_;
        case MediaErrorKind::Seek:
            switch (seek_kind_) {
                case SeekErrorKind::Unseekable: return "seek error: stream is not seekable";
                case SeekErrorKind::ForwardOnly: return "seek error: stream can only be seeked forward";
                case SeekErrorKind::OutOfRange: return "seek error: requested position is out-of-range";
                case SeekErrorKind::InvalidTrack: return "seek error: invalid track id";
            }
            // Reached only when the sub-kind is outside its enumeration, as each named one returns
            // above.
            return "seek error";
        case MediaErrorKind::ResetRequired:
            return "decoder needs to be reset";
    }
    return message_;
}

}  // namespace orrisong::audio_format
