// I/O errors as values: a kind that callers decide on (a name already held, nobody listening, a
// time limit passed, input that cannot be sent) and the text that goes into the log or to the user.
// An error raised by the system keeps its errno; an error of our own carries its own message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orrisong {

enum class IoErrorKind : uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    BrokenPipe,
    AddressInUse,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);
IoErrorKind io_error_kind_for_errno(int error_number);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_code = 0;      // errno of a system error, 0 for an error of our own
    std::string message;  // the text of an error of our own

    static IoError from_errno(int error_number);
    static IoError custom(IoErrorKind kind, std::string message);

    // The message of our own errors; "<system text> (os error N)" for system errors.
    std::string text() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace orrisong
