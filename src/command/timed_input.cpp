/*
 * A detached thread reads the descriptor and queues lines with their arrival times, while the
 * stream side takes one line per refill. The mutex guards the queue and the end flag. A line's
 * time is thus independent of how long it waits to be parsed.
 */
#include "command/timed_input.h"

#include "util/clock.h"

#include <cerrno>
#include <thread>
#include <utility>
#include <unistd.h>

namespace Command {

TimedLineBuffer::TimedLineBuffer(int fd)
{
    // The thread uses this object until end of input or a read error, so the buffer must outlive
    // it.
    std::thread(&TimedLineBuffer::readLoop, this, fd).detach();
}

int64_t TimedLineBuffer::arrivalOf(std::streambuf *buf)
{
    const auto *timed = dynamic_cast<TimedLineBuffer *>(buf);
    return timed ? timed->currentArrival() : now();
}

void TimedLineBuffer::readLoop(int fd)
{
    std::string partial;
    int64_t     partialArrival = 0;
    char        chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        const int64_t t = now();
        std::lock_guard lock(mutex);
        if (n <= 0) {
            if (!partial.empty())
                lines.push_back({std::move(partial), partialArrival});
            ended = true;
            cv.notify_one();
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            // The first byte sets the time: a line split over two reads keeps the earlier one.
            if (partial.empty())
                partialArrival = t;
            partial.push_back(chunk[i]);
            if (chunk[i] == '\n')
                lines.push_back({std::exchange(partial, {}), partialArrival});
        }
        cv.notify_one();
    }
}

TimedLineBuffer::int_type TimedLineBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return !lines.empty() || ended; });
    // Lines still queued when input ends are handed out before end of file is reported.
    if (lines.empty())
        return traits_type::eof();
    current = std::move(lines.front().text);
    arrival = lines.front().arrival;
    lines.pop_front();
    setg(current.data(), current.data(), current.data() + current.size());
    return traits_type::to_int_type(*gptr());
}

}  // namespace Command
