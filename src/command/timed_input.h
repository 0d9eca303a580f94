#pragma once
// Standard input read by a thread of its own, line by line, each line stamped with the time it
// arrived: a command that waits while an earlier one is handled still knows when the manager
// sent it, and its turn is counted from then.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <streambuf>
#include <string>

namespace Command {

class TimedLineBuffer : public std::streambuf
{
public:
    // Starts reading fd. The reader may block in the read until the process ends, so the
    // buffer must outlive it: make it once and never destroy it.
    explicit TimedLineBuffer(int fd);

    // now() when the line being read arrived.
    int64_t currentArrival() const { return arrival; }

    // The arrival time of the line buf is reading when it is a TimedLineBuffer, else now().
    static int64_t arrivalOf(std::streambuf *buf);

protected:
    int_type underflow() override;

private:
    struct Line
    {
        std::string text;
        int64_t     arrival;
    };
    void readLoop(int fd);

    std::mutex              mutex;
    std::condition_variable cv;
    std::deque<Line>        lines;
    bool                    ended = false;
    // Read by the reading thread only.
    std::string current;
    int64_t     arrival = 0;
};

}  // namespace Command
