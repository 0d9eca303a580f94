#include "command/timed_input.h"
#include "util/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <istream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Command::TimedLineBuffer;

// A command that waits in the pipe while an earlier one is handled keeps the time it was sent.
TEST(TimedLineBuffer, LinesKeepTheTimeTheyArrived)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The reader may outlive the test: the buffer stays reachable and is never destroyed.
    static TimedLineBuffer *const buffer = new TimedLineBuffer(fds[0]);
    std::istream in(buffer);

    ASSERT_EQ(write(fds[1], "TURN 7,7\n", 9), 9);
    std::string word;
    ASSERT_TRUE(in >> word);
    EXPECT_EQ(word, "TURN");
    const int64_t first = buffer->currentArrival();

    const int64_t sent = now();
    ASSERT_EQ(write(fds[1], "BOARD\n1,2,1\nDONE", 16), 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // handling TURN
    ASSERT_TRUE(in >> word >> word);
    EXPECT_EQ(word, "BOARD");
    EXPECT_GE(buffer->currentArrival(), first);
    EXPECT_GE(buffer->currentArrival(), sent);
    EXPECT_LE(buffer->currentArrival(), now() - 100);

    // The end of the input ends the stream; a last line without a newline is still read.
    close(fds[1]);
    ASSERT_TRUE(in >> word >> word);
    EXPECT_EQ(word, "DONE");
    EXPECT_FALSE(in >> word);
    close(fds[0]);

    std::stringbuf plain("x");
    const int64_t  before = now();
    EXPECT_GE(TimedLineBuffer::arrivalOf(&plain), before);
}

}  // namespace
