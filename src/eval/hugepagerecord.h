#pragma once
// Base of the large weight records whose mapping tables are read at random, a few dozen rows a
// stone: their memory comes in whole 2 MB pages advised as huge pages, so that those reads do
// not miss the TLB nearly every time. Empty, so a record keeps its layout.

#include <cstddef>
#include <new>

namespace Evaluation {

struct HugePageRecord
{
    static void *operator new(size_t size);
    static void *operator new(size_t size, std::align_val_t) { return operator new(size); }
    static void  operator delete(void *ptr) noexcept;
    static void  operator delete(void *ptr, std::align_val_t) noexcept { operator delete(ptr); }
};

}  // namespace Evaluation
