#include "search/ab/searcher.h"
#include "search/threadpool.h"

#include <memory>

namespace Search {

// The process's pool searches with the alpha-beta searcher.
ThreadPool globalThreadPool(std::make_unique<AB::ABSearcher>());

}  // namespace Search
