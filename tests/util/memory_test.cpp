#include "util/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Memory, AlignedAllocHonoursAlignment)
{
    for (size_t alignment : {1, 8, 32, 64, 4096}) {
        void *p = alignedAlloc(alignment, 1000);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        std::memset(p, 0xab, 1000);
        alignedFree(p);
    }
    EXPECT_EQ(alignedAlloc(24, 64), nullptr);  // not a power of two
    EXPECT_EQ(alignedAlloc(0, 64), nullptr);
    alignedFree(nullptr);
}

TEST(Memory, AlignedArrayIsAlignedAndRefusesWhatCannotBeHeld)
{
    uint64_t *a = alignedArray<uint64_t>(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    alignedFree(a);
    // count * sizeof(T) past size_t would otherwise wrap to a small block.
    EXPECT_THROW(alignedArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

TEST(Memory, ParseHugePageSize)
{
    const std::pair<const char *, size_t> cases[] = {
        {"MemTotal: 100 kB\nHugePages_Free: 0\nHugepagesize:       2048 kB\nHugetlb: 0 kB\n",
         size_t(2) << 20},
        {"Hugepagesize: 1048576 kB\n", size_t(1) << 30},
        {"MemTotal: 100 kB\n", size_t(2) << 20},
        {"Hugepagesize: garbage\n", size_t(2) << 20},
        {"", size_t(2) << 20},
    };
    for (auto [text, size] : cases)
        EXPECT_EQ(parseHugePageSize(text), size) << text;
}

size_t machineHugePageSize()
{
    std::ifstream in("/proc/meminfo");
    return parseHugePageSize(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Memory, LargePageAllocGivesZeroedWritableMemory)
{
    std::ostringstream captured;
    std::streambuf    *saved = std::cout.rdbuf(captured.rdbuf());
    const size_t       size  = (size_t(3) << 20) + 123;
    void              *p     = largePageAlloc(size);
    std::cout.rdbuf(saved);
    ASSERT_NE(p, nullptr);

    const unsigned char *bytes = static_cast<unsigned char *>(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    std::memset(p, 0x5a, size);

    // The status line appears exactly when huge pages were really obtained.
    void *huge = allocLargePages(1);
    if (huge) {
        largePageFree(huge);
        EXPECT_EQ(captured.str(), "MESSAGE Transposition table: Large-Page memory is used.\n");
    }
    else
        EXPECT_EQ(captured.str(), "");
    largePageFree(p);
    largePageFree(nullptr);
    EXPECT_EQ(largePageAlloc(0), nullptr);
}

// A record read at random must not meet its first page faults in the middle of a search. Sizes:
// below one thread's share, one huge page and a byte (rounded up), and a block shared by helpers.
TEST(Memory, HugePageBlocksAreBackedBeforeTheyReturn)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t size : {size_t(4096), (size_t(2) << 20) + 1, (size_t(37) << 20) + 5}) {
        char *p = static_cast<char *>(hugePageAlignedAlloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t(2) << 20), 0u) << size;
        const size_t rounded = (size + (size_t(2) << 20) - 1) & ~((size_t(2) << 20) - 1);
        std::vector<unsigned char> resident(rounded / page);
        ASSERT_EQ(mincore(p, rounded, resident.data()), 0) << size;
        EXPECT_TRUE(std::all_of(resident.begin(), resident.end(),
                                [](unsigned char r) { return r & 1; }))
            << size;
        p[rounded - 1] = 1;  // the whole rounded block is usable
        alignedFree(p);
    }
}

TEST(Memory, OneByteLargePageRequestSpansAWholePage)
{
    unsigned char *p = static_cast<unsigned char *>(allocLargePages(1));
    if (!p)
        GTEST_SKIP() << "no huge pages reserved on this machine";
    const size_t page = machineHugePageSize();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    p[page - 1] = 1;  // inside the mapping only when the request was rounded up
    EXPECT_EQ(p[0], 0);
    largePageFree(p);
}

TEST(MemoryDeathTest, FailedReleaseReportsAndExits)
{
    int notMapped = 0;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the ERROR line goes to stdout
            largePageFree(&notMapped);
        },
        testing::ExitedWithCode(1), "ERROR Failed to free large page memory\\. Error code: 0x16\n");
}

}  // namespace
