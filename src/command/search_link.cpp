#include "command/search_link.h"

#include "database/dbstorage.h"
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

size_t numThreads()
{
    return 0;
}

void setNumThreads(size_t) {}

void clearPool(bool clearAll)
{
    if (clearAll)
        clearHashTable();
}

void setDatabaseStorage(std::unique_ptr<Database::DBStorage>) {}

void startThinking(const Board &, const Search::SearchOptions &, bool) {}

bool isPondering()
{
    return false;
}

ThinkResult thinkResult()
{
    return {};
}

}  // namespace Command::SearchLink
