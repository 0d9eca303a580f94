#include "command/search_link.h"

#include "search/hashtable.h"

// The search thread pool is not linked into this build yet: with no search threads, the pool
// calls have nothing to act on.

namespace Command::SearchLink {

void clearHashTable()
{
    Search::globalHashTable.clear();
}

void resizeHashTable(uint64_t sizeKB)
{
    Search::globalHashTable.resize(sizeKB);
}

void removeEvaluatorMakerAndStorage() {}

void raiseStopFlag() {}

void waitForIdle() {}

void endSearchThreads() {}

}  // namespace Command::SearchLink
