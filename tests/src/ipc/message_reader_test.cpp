/*
 * Feeds bytes into one end of a connected socket pair and reads them back as lines from the other.
 * A line comes back with its line end, and a count of 0 marks the end of the message, whether the
 * stream closed or the byte budget ran out. Bad UTF-8 and a missed deadline come back as errors,
 * which read_all_lines turns into a last text entry so that a whole exchange compares as one list.
 */
#include "ipc/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace skiffdeck::ipc {
namespace {

using namespace std::chrono_literals;

struct Ends {
    sys::LocalStream reader_end;
    sys::LocalStream writer_end;
};

Ends connected_pair() {
    auto ends = sys::LocalStream::pair();
    EXPECT_TRUE(ends);
    return {std::move(ends->first), std::move(ends->second)};
}

// Far enough off not to matter to a test that passes, yet a reader left waiting for bytes fails
// instead of hanging.
sys::SocketDeadline far_deadline() { return std::chrono::steady_clock::now() + 10s; }

// Reads lines until the reader returns 0 or an error; the error's text stands last.
std::vector<std::string> read_all_lines(MessageReader& reader) {
    std::vector<std::string> lines;
    while (true) {
        std::string line;
        auto got = reader.read_line(line);
        if (!got) {
            lines.push_back("error: " + got.error().text());
            return lines;
        }
        if (*got == 0) return lines;
        // The count includes the line end, so an empty line counts 1 and cannot be mistaken for
        // the 0 that ends the message.
        EXPECT_EQ(*got, line.size());
        lines.push_back(line);
    }
}

TEST(MessageReader, LinesKeepTheirEndsAndACutLineHasNone) {
    Ends ends = connected_pair();
    ASSERT_TRUE(ends.writer_end.write_all("play\r\n/a\r\n\n/cut"));
    // Without this close the reader would wait for the rest of "/cut" until its deadline.
    ends.writer_end.close();
    MessageReader reader(ends.reader_end, far_deadline());
    EXPECT_EQ(read_all_lines(reader), (std::vector<std::string>{"play\r\n", "/a\r\n", "\n", "/cut"}));
}

TEST(MessageReader, ACharacterSplitBetweenTwoReadsIsValid) {
    Ends ends = connected_pair();
    // The first read fills the 8 KiB buffer and ends inside "é" (C3 A9).
    std::string line(kReadBufferBytes - 1, 'x');
    // The line is 8191 + 2 + 1 = 8194 bytes: C3 is byte 8192, the last of the first full read, and
    // A9 opens the next one.
    line += "\xc3\xa9\n";
    // Written from a second thread, so a full socket buffer cannot block the test before the
    // reading starts.
    std::thread writer([&] { ASSERT_TRUE(ends.writer_end.write_all(line)); });
    MessageReader reader(ends.reader_end, far_deadline());
    std::string got;
    auto n = reader.read_line(got);
    writer.join();
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(got, line);
}

TEST(MessageReader, BytesThatAreNotUtf8AreInvalidData) {
    Ends ends = connected_pair();
    // FF occurs nowhere in UTF-8. The good line before it is still handed out, since the error
    // belongs to the line that holds the byte.
    ASSERT_TRUE(ends.writer_end.write_all("play\n/a\xff\n"));
    MessageReader reader(ends.reader_end, far_deadline());
    EXPECT_EQ(read_all_lines(reader),
              (std::vector<std::string>{"play\n", "error: stream did not contain valid UTF-8"}));
}

TEST(MessageReader, TheBudgetEndsTheMessageWithoutTouchingTheSocketAgain) {
    Ends ends = connected_pair();
    ASSERT_TRUE(ends.writer_end.write_all("play\n/abc\n\nmore"));
    MessageReader reader(ends.reader_end, far_deadline(), 8);  // "play\n" and "/ab"
    EXPECT_EQ(read_all_lines(reader), (std::vector<std::string>{"play\n", "/ab"}));
    // Once the budget is spent, no wait: even with the deadline long gone nothing times out.
    MessageReader spent(ends.reader_end, std::chrono::steady_clock::now() - 1s, 0);
    std::string line;
    auto got = spent.read_line(line);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
}

TEST(MessageReader, WaitingPastTheDeadlineIsMessageNotFinishedInTime) {
    Ends ends = connected_pair();
    ASSERT_TRUE(ends.writer_end.write_all("play\n/par"));
    // The writer end stays open here, so "/par" may still grow and the reader has to wait. When
    // time runs out the partial line is not returned, unlike a line cut by a close.
    MessageReader reader(ends.reader_end, std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(read_all_lines(reader), (std::vector<std::string>{"play\n", "error: message not finished in time"}));
}

}  // namespace
}  // namespace skiffdeck::ipc
