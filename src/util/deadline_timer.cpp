/*
 * One worker thread sleeps on a condition variable until the current deadline. Calls to arm and
 * disarm change the shared state under the mutex and notify it, and the worker then reads that
 * state afresh.
 */
#include "util/deadline_timer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

DeadlineTimer::~DeadlineTimer()
{
    {
        std::lock_guard lock(mutex);
        exit = true;
    }
    cv.notify_one();
    // Joined with the mutex released, because the worker must take it again to leave its wait and
    // see exit.
    if (thread.joinable())
        thread.join();
}

void DeadlineTimer::arm(int64_t at)
{
    {
        std::lock_guard lock(mutex);
        flag.store(false, std::memory_order_relaxed);
        // Beyond this the deadline would not fit the clock's nanoseconds: it never comes.
        deadline = std::min(at, std::numeric_limits<int64_t>::max() / 1000000);
        armed    = true;
        armCount++;
        if (!thread.joinable()) {
            try {
                thread = std::thread(&DeadlineTimer::run, this);
            } catch (const std::system_error &) {
                armed = false;
            }
        }
    }
    cv.notify_one();
}

void DeadlineTimer::disarm()
{
    {
        std::lock_guard lock(mutex);
        armed = false;
        armCount++;
        flag.store(false, std::memory_order_relaxed);
    }
    cv.notify_one();
}

void DeadlineTimer::run()
{
    using namespace std::chrono;
    std::unique_lock lock(mutex);
    while (!exit) {
        if (!armed) {
            cv.wait(lock);
            continue;
        }
        // now() counts the same steady clock in whole milliseconds.
        const steady_clock::time_point when {milliseconds(deadline)};
        const uint64_t                 waitedFor = armCount;
        // False means the time passed with no exit and armCount unchanged. If disarm moves the
        // count from 1 to 2 during the wait, this returns true and the flag stays down.
        if (!cv.wait_until(lock, when, [&] { return exit || armCount != waitedFor; })) {
            flag.store(true, std::memory_order_relaxed);
            armed = false;
        }
    }
}
