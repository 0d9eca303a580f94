#pragma once
// One loaded copy of each weight file, shared by every evaluator that names the same path.

#include "eval/weightloader.h"
#include "util/paths.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Evaluation {

template <typename W>
class SharedWeightCache
{
public:
    struct Entry
    {
        std::filesystem::path path;
        std::unique_ptr<W>              weight;
        int64_t                         refCount;
        std::optional<WeightFileHeader> header;
    };

    // The weight of path, loaded with loader unless a holder already has it. Paths are compared
    // as paths, not as files. The whole load runs under the lock, so concurrent requests for one
    // new path read it once. Null when the path is not a regular file, the file cannot be
    // opened or the loader rejects it (no entry is left); exceptions of the loader's header
    // check pass out, also when a cached record's header does not accept the asking evaluator.
    W *acquire(const std::filesystem::path &path, WeightLoader<W> &loader)
    {
        std::lock_guard lock(mutex);
        for (Entry &entry : entries)
            if (entry.path == path) {
                if (entry.header)
                    loader.recheckHeader(*entry.header);
                entry.refCount++;
                return entry.weight.get();
            }

        if (!isRegularFile(path))
            return nullptr;
        std::ifstream in(path, loader.readsBinary() ? std::ios::in | std::ios::binary
                                                    : std::ios::in);
        if (!in.is_open())
            return nullptr;
        std::unique_ptr<W> weight = loader.load(in);
        if (!weight)
            return nullptr;
        entries.push_back(Entry {path, std::move(weight), 1, loader.loadedHeader()});
        return entries.back().weight.get();
    }

    // Drops one hold; the last one frees the weight. A pointer no entry holds is ignored.
    void release(W *weight)
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(entries.begin(), entries.end(), [weight](const Entry &e) {
            return e.weight.get() == weight;
        });
        if (it != entries.end() && --it->refCount == 0)
            entries.erase(it);
    }

private:
    std::vector<Entry> entries;
    std::mutex         mutex;
};

// The process-wide cache of weight type W, with a lock of its own. It is never destroyed:
// evaluators owned by other globals may still release their weights during exit.
template <typename W>
SharedWeightCache<W> &sharedWeightCache()
{
    static SharedWeightCache<W> *const cache = new SharedWeightCache<W>;
    return *cache;
}

// A weight held through its type's cache: the hold is dropped with the holder, also when the
// constructor of the evaluator that took it throws.
template <typename W>
struct CacheRelease
{
    void operator()(W *weight) const { sharedWeightCache<W>().release(weight); }
};
template <typename W>
using CachedWeight = std::unique_ptr<W, CacheRelease<W>>;

// The cache's weight of path as a hold; empty when it cannot be loaded.
template <typename W>
CachedWeight<W> acquireCachedWeight(const std::filesystem::path &path, WeightLoader<W> &loader)
{
    return CachedWeight<W>(sharedWeightCache<W>().acquire(path, loader));
}

}  // namespace Evaluation
