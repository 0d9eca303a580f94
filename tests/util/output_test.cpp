/*
 * Checks that lines printed by several threads at once come out whole, complete in number and in
 * order per thread. Standard output is diverted into a string while the threads print, then the
 * string is read back and each line is rebuilt and compared.
 */
#include "util/output.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Output, ConcurrentLinesStayWhole)
{
    constexpr int threads = 8, linesPerThread = 400;
    std::ostringstream captured;
    std::streambuf    *saved = std::cout.rdbuf(captured.rdbuf());

    // Each line is long and carries its thread and number, so any interleaving shows.
    const auto body = [](int t, int i) {
        std::ostringstream os;
        os << 't' << t << " n" << i << ' ' << std::string(200, static_cast<char>('a' + t));
        return os.str();
    };
    std::vector<std::thread> pool;
    // The thread number is copied because the loop variable changes while the threads run.
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; i++) {
                // Alternating the two ways of printing makes them compete with each other too.
                if (i % 2)
                    MESSAGEL(body(t, i));
                else
                    printLine("INFO ", body(t, i));
            }
        });
    for (std::thread &th : pool)
        th.join();
    // Must follow the joins and precede the assertions: an early return would otherwise leave
    // std::cout pointing at a destroyed buffer.
    std::cout.rdbuf(saved);

    std::vector<int>   next(threads, 0);
    std::istringstream in(captured.str());
    std::string        line;
    int                count = 0;
    while (std::getline(in, line)) {
        // In "INFO t3 n5 ..." the match is at 4, so the number is read from 6 and ends at the
        // blank.
        const size_t at = line.find(" t");
        ASSERT_NE(at, std::string::npos) << line;
        const int t = std::stoi(line.substr(at + 2));
        // Stops the test before a bad number could index outside the counters.
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        const int i = next[t]++;  // one thread's lines keep their order
        EXPECT_EQ(line, std::string(i % 2 ? "MESSAGE " : "INFO ") + body(t, i));
        count++;
    }
    EXPECT_EQ(count, threads * linesPerThread);
}

}  // namespace
