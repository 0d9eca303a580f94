#include "command/search_link.h"

#include "database/dbstorage.h"
#include "eval/evaluator.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

namespace Command::SearchLink {

void clearHashTable()
{
    Search::globalHashTable.clear();
}

void resizeHashTable(uint64_t sizeKB)
{
    Search::globalHashTable.resize(sizeKB);
}

void removeEvaluatorMakerAndStorage()
{
    Search::globalThreadPool.setEvaluatorMaker({});
    Search::globalThreadPool.setDatabaseStorage(nullptr);
}

void raiseStopFlag()
{
    Search::globalThreadPool.stopThinking = true;
}

void waitForIdle()
{
    Search::globalThreadPool.waitForIdle(true);
}

void endSearchThreads()
{
    Search::globalThreadPool.setNumThreads(0);
}

}  // namespace Command::SearchLink
