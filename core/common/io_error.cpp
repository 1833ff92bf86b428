/*
 * Sorts system error numbers into kinds that callers can branch on, and gives both system errors
 * and custom ones a readable text. An os_code of 0 is what tells the two apart: the text is then
 * the stored message, otherwise it is built from the number, so a system error stores no message.
 */
#include "common/io_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "common/files.h"

namespace orrisong {

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "not found";
        case IoErrorKind::PermissionDenied: return "permission denied";
        case IoErrorKind::ConnectionRefused: return "connection refused";
        case IoErrorKind::ConnectionReset: return "connection reset";
        case IoErrorKind::BrokenPipe: return "broken pipe";
        case IoErrorKind::AddressInUse: return "address in use";
        case IoErrorKind::InvalidInput: return "invalid input";
        case IoErrorKind::InvalidData: return "invalid data";
        case IoErrorKind::TimedOut: return "timed out";
        case IoErrorKind::WriteZero: return "write zero";
        case IoErrorKind::Other: return "other";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast. The switch has no
    // default, so a compiler can warn when a new kind lacks its name.
    return "other";
}

// No errno leads to InvalidData or WriteZero; these come only from code that names the kind
// itself.
IoErrorKind io_error_kind_for_errno(int error_number) {
    switch (error_number) {
        case ENOENT: return IoErrorKind::NotFound;
        case EACCES:
        case EPERM: return IoErrorKind::PermissionDenied;
        case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
        case ECONNRESET: return IoErrorKind::ConnectionReset;
        case EPIPE: return IoErrorKind::BrokenPipe;
        case EADDRINUSE: return IoErrorKind::AddressInUse;
        case EINVAL: return IoErrorKind::InvalidInput;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        default: return IoErrorKind::Other;
    }
}

IoError IoError::from_errno(int error_number) {
    return IoError{io_error_kind_for_errno(error_number), error_number, {}};
}

IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

std::string IoError::text() const {
    if (os_code == 0) return message;
    return fmt::format("{} (os error {})", errno_text(os_code), os_code);
}

}  // namespace orrisong
