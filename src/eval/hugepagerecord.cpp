/*
 * Pairs the aligned huge-page allocation with its matching free, and reports a null result as
 * std::bad_alloc.
 */
#include "eval/hugepagerecord.h"

#include "util/memory.h"

namespace Evaluation {

void *HugePageRecord::operator new(size_t size)
{
    void *ptr = hugePageAlignedAlloc(size);
    if (!ptr)
        throw std::bad_alloc();
    return ptr;
}

void HugePageRecord::operator delete(void *ptr) noexcept
{
    alignedFree(ptr);
}

}  // namespace Evaluation
