/*
 * Cuts a byte stream into lines for the server, which calls read_line until the end line. Bytes
 * read past a newline stay between begin_ and end_ for the next call, and the stream is read again
 * only when that range is empty.
 */
#include "ipc/message_reader.h"

#include <algorithm>
#include <cstring>

#include "text_encoding/utf8.h"

namespace skiffdeck::ipc {

MessageReader::MessageReader(sys::LocalStream& stream, sys::SocketDeadline deadline, size_t budget)
    : stream_(stream), deadline_(deadline), budget_left_(budget), buffer_(kReadBufferBytes) {}

Result<size_t, IoError> MessageReader::read_line(std::string& line) {
    const size_t start = line.size();
    while (budget_left_ > 0) {
        if (begin_ == end_) {
            auto got = stream_.read_some(buffer_, deadline_);
            if (!got) {
                if (got.error().kind == IoErrorKind::TimedOut)
                    return orrisong::fail(IoError::custom(IoErrorKind::TimedOut, "message not finished in time"));
                return std::move(got).take_failure();
            }
            if (*got == 0) break;
            begin_ = 0;
            end_ = *got;
        }
        // With 8 unread bytes and a budget of 5, only 5 are searched and taken, so a newline in
        // seventh place goes unseen and the line ends cut.
        const size_t available = std::min(end_ - begin_, budget_left_);
        const char* from = buffer_.data() + begin_;
        const void* newline = std::memchr(from, '\n', available);
        const size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - from) + 1 : available;
        line.append(from, take);
        begin_ += take;
        budget_left_ -= take;
        if (newline) break;
    }
    // Checked once the line is complete, and without what the caller already had in it.
    std::string_view appended = std::string_view(line).substr(start);
    if (!orrisong::text_encoding::is_valid_utf8(appended))
        return orrisong::fail(IoError::custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    return appended.size();
}

}  // namespace skiffdeck::ipc
