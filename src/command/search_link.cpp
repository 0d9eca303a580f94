#include "command/search_link.h"

// No search thread pool or transposition table is linked into this build yet: with no search
// threads, a table of nothing and no storage, each call has nothing to act on.

namespace Command::SearchLink {

void clearHashTable() {}

void resizeHashTable(uint64_t) {}

void removeEvaluatorMakerAndStorage() {}

void raiseStopFlag() {}

void waitForIdle() {}

void endSearchThreads() {}

}  // namespace Command::SearchLink
