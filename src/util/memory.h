#pragma once
// Aligned buffers for the networks and large-page memory for the transposition table.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

// Null on failure or when alignment is not a power of two.
void *alignedAlloc(size_t alignment, size_t size);
void  alignedFree(void *ptr);

// Room for count T (no constructor runs) aligned to 32 bytes, a whole vector register; freed by
// alignedFree. Throws std::bad_alloc on failure, a size past size_t included.
template <typename T>
T *alignedArray(size_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        throw std::bad_alloc();
    void *p = alignedAlloc(32, count * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

// Whole 2 MB pages, aligned to them and advised as transparent huge pages (only advice: small
// pages serve as well); for large tables read at random. Every page is backed before it returns.
// Null on failure; freed by alignedFree.
void *hugePageAlignedAlloc(size_t size);

// Huge-page size from the text of /proc/meminfo ("Hugepagesize: <n> kB"); 2 MB when absent.
size_t parseHugePageSize(std::string_view meminfo);

// Memory in huge pages, size rounded up to a whole number of them; null when none are available.
void *allocLargePages(size_t size);

// Huge pages when possible (with a status line), else ordinary zero-filled memory; null on failure.
void *largePageAlloc(size_t size);

// Returns memory from largePageAlloc; null is ignored. A failed release prints an ERROR line and
// ends the program with exit code 1.
void largePageFree(void *ptr);
