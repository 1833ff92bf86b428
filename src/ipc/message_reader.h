// Reads the lines of one message from a connection, for the server: through one 8 KiB buffer,
// within a byte budget for the whole message, and with an absolute deadline for every wait for data.
// The whole message is never held at once beyond the line being read.
//
// Used by one connection thread; borrows the stream.
#pragma once

#include <string>
#include <vector>

#include "ipc/protocol.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {

class MessageReader {
public:
    MessageReader(sys::LocalStream& stream, sys::SocketDeadline deadline, size_t budget = kMaxMessageBytes);

    // Appends one line, through its "\n", to `line` and returns the number of bytes appended. 0: the
    // stream ended, or the budget was used up (then the connection is not read again). A line that
    // does not end in "\n" was cut by the end of the stream or of the budget.
    // Errors: TimedOut "message not finished in time" when the deadline passes while waiting for
    // data; InvalidData "stream did not contain valid UTF-8" when the line's bytes, taken together,
    // are not UTF-8 (a character split between two reads is fine); the system's read errors.
    Result<size_t, IoError> read_line(std::string& line);

private:
    sys::LocalStream& stream_;
    sys::SocketDeadline deadline_;
    size_t budget_left_;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // unread bytes of the buffer: [begin_, end_)
    size_t end_ = 0;
};

}  // namespace skiffdeck::ipc
