/*
 * Places each weight record on a 2 MB boundary and asks the kernel for huge pages, so that reads
 * scattered over its 68 MB need fewer address translations.
 */
#include "eval/mix6/mix6weight.h"

#include <cstdlib>
#include <sys/mman.h>

namespace Evaluation::mix6 {

namespace {

constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;

}  // namespace

void *Mix6Weight::operator new(size_t size)
{
    void *p = nullptr;
    if (posix_memalign(&p, HUGE_PAGE, size) != 0)
        throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE);  // a hint: without it the pages are merely small
    return p;
}

// The requested alignment can be dropped: 2 MB covers the record's 32 bytes.
void *Mix6Weight::operator new(size_t size, std::align_val_t)
{
    return operator new(size);
}

void Mix6Weight::operator delete(void *p) noexcept
{
    std::free(p);
}

void Mix6Weight::operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}

}  // namespace Evaluation::mix6
