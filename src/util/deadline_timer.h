#pragma once
// Raises a flag when a deadline passes, from a thread of its own: a loop that reads the clock
// only every so many steps also notices the time when its steps are slow.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class DeadlineTimer
{
public:
    explicit DeadlineTimer(std::atomic<bool> &flag) : flag(flag) {}
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer &)            = delete;
    DeadlineTimer &operator=(const DeadlineTimer &) = delete;

    // Lowers the flag and raises it at deadline (milliseconds of now()), in place of any
    // deadline set before. Without a thread (the system refused one) the flag stays down.
    void arm(int64_t deadline);
    // Lowers the flag; nothing raises it until the next arm.
    void disarm();

private:
    void run();

    std::atomic<bool>      &flag;
    std::mutex              mutex;
    std::condition_variable cv;
    uint64_t                armCount = 0;  // tells a new deadline from the one waited for
    int64_t                 deadline = 0;
    bool                    armed    = false;
    bool                    exit     = false;
    std::thread             thread;  // started by the first arm
};
