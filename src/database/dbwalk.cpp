/*
 * Supports parallel walks of one tree without a shared work list: each thread gets a fixed order
 * of the same cells, and the runner starts the threads, keeps the first failure and joins them all
 * before it returns.
 */
#include "database/dbwalk.h"

#include "core/board.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace Database {

std::vector<Pos> threadOrderedEmptyCells(const Board &board, int threadIndex)
{
    std::vector<Pos> cells;
    cells.reserve(size_t(board.cellCount()));
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++)
            if (board.isEmpty(Pos(x, y)))
                cells.push_back(Pos(x, y));

    const size_t m = cells.size();
    if (threadIndex > 0 && m > 0) {
        const size_t t = size_t(threadIndex), step = (t + 1) / 2;
        // Only swaps, so each cell stays in the list exactly once. With t = 1 and five cells, step
        // is 1 and 0 1 2 3 4 becomes 0 3 4 1 2.
        for (size_t k = 0; k * step < m; k++)
            std::swap(cells[k * step], cells[(k * (t + 1) * step) % m]);
    }
    return cells;
}

void runOnHardwareThreads(const std::function<void(int threadIndex)> &work,
                          const std::function<void()>                &alongside)
{
    std::exception_ptr failure;
    std::mutex         failureMutex;
    auto               guarded = [&](const std::function<void()> &fn) {
        try {
            fn();
        } catch (...) {
            std::lock_guard guard(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };

    // An unknown count still gets one thread: running none would silently do nothing.
    const unsigned           n = std::max(std::thread::hardware_concurrency(), 1u);
    std::vector<std::thread> threads;
    // Guarded as well: if starting a thread throws, those already running must still reach the
    // join, because destroying a joinable thread terminates the program.
    guarded([&] {
        threads.reserve(n);
        for (unsigned t = 0; t < n; t++)
            threads.emplace_back([&, t] { guarded([&] { work(int(t)); }); });
    });
    if (alongside)
        guarded(alongside);
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace Database
