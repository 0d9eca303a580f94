#pragma once
// The vote among search threads that picks whose result is played.

namespace Search {
class SearchThread;
class ThreadPool;
}  // namespace Search

namespace Search::AB {

// Weighs each thread's first move by its value above the worst and by its completed depth;
// a mate value beats any other result. With a writable database thread 0 is always chosen.
SearchThread *pickBestThread(ThreadPool &pool);

}  // namespace Search::AB
