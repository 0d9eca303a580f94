#include "util/memory.h"

#include "util/output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t DEFAULT_HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// munmap needs the length, which the callers do not keep: remember it per mapping.
// Never destroyed, so tables freed by global destructors still find their entry.
struct MappingRegistry
{
    std::mutex                         mutex;
    std::unordered_map<void *, size_t> lengths;
};

MappingRegistry &registry()
{
    static MappingRegistry *instance = new MappingRegistry;
    return *instance;
}

size_t hugePageSize()
{
    std::ifstream in("/proc/meminfo");
    std::string   text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseHugePageSize(text);
}

void *mapAnonymous(size_t length, int extraFlags)
{
    if (length == 0)
        return nullptr;
    void *ptr = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    if (ptr == MAP_FAILED)
        return nullptr;
    std::lock_guard lock(registry().mutex);
    registry().lengths.emplace(ptr, length);
    return ptr;
}

// Writes into every small page of a block of whole huge pages, so that the kernel backs them all
// now rather than at first use. Backing pages can be slow (on a virtual machine the host may
// have to back each one too: about 0.3 GB/s for one thread there) and it scales with threads,
// so a large block is shared among a few, each taking whole huge pages.
void makePagesResident(char *block, size_t size)
{
    constexpr size_t SMALL_PAGE = 4096, MIN_SHARE = 4 * DEFAULT_HUGE_PAGE_SIZE, MAX_THREADS = 8;
    const auto touch = [](char *from, char *to) {
        for (char *p = from; p < to; p += SMALL_PAGE)
            *static_cast<volatile char *>(p) = 0;
    };
    const size_t hugePages = size / DEFAULT_HUGE_PAGE_SIZE;
    const size_t threads   = std::min({size_t(std::max(1u, std::thread::hardware_concurrency())),
                                       MAX_THREADS, size / MIN_SHARE});
    std::vector<std::thread> helpers;
    size_t                   done = 0;
    for (size_t t = 1; t < threads; t++) {
        const size_t end = hugePages * t / threads * DEFAULT_HUGE_PAGE_SIZE;
        try {
            helpers.emplace_back(touch, block + done, block + end);
            done = end;
        }
        catch (const std::system_error &) {
            break;  // the calling thread makes the rest
        }
    }
    touch(block + done, block + size);
    for (std::thread &helper : helpers)
        helper.join();
}

}  // namespace

void *alignedAlloc(size_t alignment, size_t size)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (alignment < sizeof(void *))
        alignment = sizeof(void *);
    void *ptr = nullptr;
    return posix_memalign(&ptr, alignment, size) == 0 ? ptr : nullptr;
}

void alignedFree(void *ptr)
{
    std::free(ptr);
}

void *hugePageAlignedAlloc(size_t size)
{
    const size_t rounded = (size + DEFAULT_HUGE_PAGE_SIZE - 1) / DEFAULT_HUGE_PAGE_SIZE
                           * DEFAULT_HUGE_PAGE_SIZE;
    void *ptr = alignedAlloc(DEFAULT_HUGE_PAGE_SIZE, rounded);
    if (ptr) {
        madvise(ptr, rounded, MADV_HUGEPAGE);
        makePagesResident(static_cast<char *>(ptr), rounded);
    }
    return ptr;
}

size_t parseHugePageSize(std::string_view meminfo)
{
    constexpr std::string_view key = "Hugepagesize:";
    const size_t               at  = meminfo.find(key);
    if (at == std::string_view::npos)
        return DEFAULT_HUGE_PAGE_SIZE;
    std::string_view rest = meminfo.substr(at + key.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    size_t kb       = 0;
    auto [ptr, ec]  = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    const bool isKb = std::string_view(ptr, rest.data() + rest.size()).starts_with(" kB");
    if (ec != std::errc() || kb == 0 || !isKb || kb > (SIZE_MAX >> 10))
        return DEFAULT_HUGE_PAGE_SIZE;
    return kb << 10;
}

void *allocLargePages(size_t size)
{
    const size_t page = hugePageSize();
    if (size > SIZE_MAX - (page - 1))
        return nullptr;
    const size_t length = (size + page - 1) / page * page;
    return mapAnonymous(length, MAP_HUGETLB);
}

void *largePageAlloc(size_t size)
{
    if (void *ptr = allocLargePages(size)) {
        MESSAGEL("Transposition table: Large-Page memory is used.");
        return ptr;
    }
    // Anonymous mappings are zero-filled. Without reserved huge pages, ask for transparent
    // ones: the table is probed at random, and with small pages nearly every probe also missed
    // the TLB.
    void *ptr = mapAnonymous(size, 0);
    if (ptr)
        madvise(ptr, size, MADV_HUGEPAGE);
    return ptr;
}

void largePageFree(void *ptr)
{
    if (!ptr)
        return;

    int error = EINVAL;  // a pointer that did not come from largePageAlloc
    {
        std::lock_guard lock(registry().mutex);
        auto            it = registry().lengths.find(ptr);
        if (it != registry().lengths.end()) {
            if (munmap(ptr, it->second) == 0) {
                registry().lengths.erase(it);
                return;
            }
            error = errno;
        }
    }

    ERRORL("Failed to free large page memory. Error code: 0x" << std::hex << error);
    // The table may be freed by a global destructor while the process exits, where calling
    // exit() again is undefined; the line above is already flushed.
    std::_Exit(1);
}
