#include "eval/mix7/mix7weight.h"

#include "util/memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Evaluation::mix7 {

namespace {

constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;

}  // namespace

void *Mix7Weight::operator new(size_t size)
{
    // Whole huge pages, advised before the first touch so that they are faulted in as such.
    const size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
    void        *ptr     = alignedAlloc(HUGE_PAGE_SIZE, rounded);
    if (!ptr)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(ptr, rounded, MADV_HUGEPAGE);  // only advice: small pages serve as well
#endif
    return ptr;
}

void *Mix7Weight::operator new(size_t size, std::align_val_t)
{
    return operator new(size);
}

void Mix7Weight::operator delete(void *ptr)
{
    alignedFree(ptr);
}

void Mix7Weight::operator delete(void *ptr, std::align_val_t)
{
    alignedFree(ptr);
}

}  // namespace Evaluation::mix7
