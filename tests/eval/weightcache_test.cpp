/*
 * Checks a cache that hands out one loaded weight per path and counts its holders. Files are
 * written compressed to a scratch directory, and a loader that counts header checks shows whether
 * an acquire went to the file or was answered from memory. Holders have to balance acquires with
 * releases, since the weight goes with the last one. The later tests cover loads that fail, a path
 * that is not a regular file, and threads that load at the same time.
 */
#include "eval/weightcache.h"

#include "eval/evaluatorerrors.h"
#include "weightfile_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace weight_test;
using Evaluation::SharedWeightCache;
using Evaluation::WeightFileHeader;

template <typename W>
using StandardLoader = Evaluation::CompressedWrapper<
    Evaluation::StandardHeaderParserWarpper<Evaluation::BinaryPODWeightLoader<W>>>;

// A loader whose header check counts the files actually read.
template <typename W = TinyWeight>
struct CountingLoader : StandardLoader<W>
{
    // The counter is held by reference and must outlive the loader. It rises before duringLoad
    // runs, and only when a load gets as far as the header, so a file that cannot be opened is not
    // counted.
    explicit CountingLoader(std::atomic<int> &reads, std::function<void()> duringLoad = {})
        : StandardLoader<W>(Compressor::LZ4, "", [&reads, duringLoad](WeightFileHeader &) {
            reads++;
            if (duringLoad)
                duringLoad();
            return true;
        })
    {}
};

// False for a null weight, so a failed load fails the expectation instead of crashing. The body
// must have at least sizeof(W) bytes.
template <typename W = TinyWeight>
bool holdsBody(const W *weight, const std::string &body)
{
    return weight && std::memcmp(weight, body.data(), sizeof(W)) == 0;
}

class WeightCache : public testing::Test
{
protected:
    // Writing the same name again replaces the file; another seed gives another body, which tells
    // old content from new.
    std::string writeNet(const std::string &name, int seed = 0)
    {
        const std::string path = dir.file(name);
        writeCompressed(path, fileContent(Header {}, bodyBytes(sizeof(TinyWeight), seed)));
        return path;
    }

    stream_test::ScratchDir       dir;
    SharedWeightCache<TinyWeight> cache;
    // Declared before the loader, which keeps a reference to it.
    std::atomic<int>              reads {0};
    CountingLoader<>              loader {reads};
};

TEST_F(WeightCache, OneWeightPerPathUntilTheLastRelease)
{
    const std::string path = writeNet("net.bin");
    TinyWeight       *a    = cache.acquire(path, loader);
    TinyWeight       *b    = cache.acquire(path, loader);
    ASSERT_TRUE(holdsBody(a, bodyBytes(sizeof(TinyWeight))));
    EXPECT_EQ(a, b);
    EXPECT_EQ(reads, 1);

    // Two acquires made two holders. This release leaves one, the next acquire makes two again,
    // and the two releases after it bring the count to zero.
    cache.release(a);  // one holder left: the weight stays
    EXPECT_EQ(cache.acquire(path, loader), b);
    EXPECT_EQ(reads, 1);
    cache.release(b);
    cache.release(b);

    TinyWeight *c = cache.acquire(path, loader);  // gone with its last holder: read again
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(holdsBody(c, bodyBytes(sizeof(TinyWeight))));
    TinyWeight stranger;
    cache.release(&stranger);  // ignored
    cache.release(c);
}

TEST_F(WeightCache, ComparesPathsNotFiles)
{
    const std::string path = writeNet("net.bin");
    TinyWeight       *a    = cache.acquire(path, loader);
    // The same file under another spelling: the path strings differ, so it gets its own entry and
    // its own read.
    TinyWeight       *b    = cache.acquire(dir.file("./net.bin"), loader);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(reads, 2);
    cache.release(a);
    cache.release(b);
}

TEST_F(WeightCache, HitDoesNotReadTheFile)
{
    const std::string path = writeNet("net.bin", 1);
    TinyWeight       *a    = cache.acquire(path, loader);
    writeNet("net.bin", 2);
    EXPECT_EQ(cache.acquire(path, loader), a);
    std::filesystem::remove(path);
    EXPECT_EQ(cache.acquire(path, loader), a);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(holdsBody(a, bodyBytes(sizeof(TinyWeight), 1)));
    // One release for each of the three acquires above.
    for (int i = 0; i < 3; i++)
        cache.release(a);
}

TEST_F(WeightCache, FailedLoadLeavesNoEntry)
{
    const std::string path = dir.file("net.bin");
    EXPECT_EQ(cache.acquire(path, loader), nullptr);  // no file

    // One byte short: the header passes and is counted, then the body fails. The missing file
    // before it added nothing, hence one read.
    writeCompressed(path, fileContent(Header {}, bodyBytes(sizeof(TinyWeight) - 1)));
    EXPECT_EQ(cache.acquire(path, loader), nullptr);
    EXPECT_EQ(reads, 1);

    // An exception of the header check passes out and leaves the lock free.
    StandardLoader<TinyWeight> refusing(Compressor::LZ4, "", [](WeightFileHeader &) -> bool {
        throw Evaluation::IncompatibleWeightFileError("incompatible architecture in weight file.");
    });
    writeNet("net.bin");
    EXPECT_THROW(cache.acquire(path, refusing), Evaluation::IncompatibleWeightFileError);

    TinyWeight *a = cache.acquire(path, loader);
    EXPECT_TRUE(holdsBody(a, bodyBytes(sizeof(TinyWeight))));
    // The short file and this last load; the refusing loader has its own header check and does not
    // touch the counter.
    EXPECT_EQ(reads, 2);
    cache.release(a);
}

// Opening a FIFO for reading waits for a writer for ever: only a regular file is opened.
TEST_F(WeightCache, FifoIsRefusedWithoutBeingOpened)
{
    const std::string fifo = dir.file("net.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The async policy is needed: a deferred task would never report ready, and the loop below
    // would not end.
    auto load = std::async(std::launch::async, [&] { return cache.acquire(fifo, loader); });

    // A non-blocking open for writing succeeds only once a reader has the FIFO open; closing
    // it at once hands that reader end of file, so a load that did open it ends as well.
    bool opened = false;
    while (load.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            opened = true;
            ::close(fd);
        }
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(load.get(), nullptr);
    EXPECT_EQ(reads, 0);
}

TEST_F(WeightCache, ConcurrentRequestsForANewPathReadItOnce)
{
    constexpr int     threads = 8;
    const std::string path    = writeNet("net.bin");
    // A slow read gives the other requests time to arrive while the load is running.
    std::atomic<int>         slowReads {0};
    std::latch               start(threads);
    // Sized up front, so each thread writes only its own element; the elements are read after the
    // joins.
    std::vector<TinyWeight *> got(threads);
    std::vector<std::thread>  pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            CountingLoader<> own(slowReads, [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            // No thread asks before all eight have arrived, which makes the requests overlap.
            start.arrive_and_wait();
            got[t] = cache.acquire(path, own);
        });
    for (auto &th : pool)
        th.join();

    EXPECT_EQ(slowReads, 1);
    ASSERT_TRUE(holdsBody(got[0], bodyBytes(sizeof(TinyWeight))));
    for (TinyWeight *w : got)
        EXPECT_EQ(w, got[0]);
    for (TinyWeight *w : got)
        cache.release(w);
    TinyWeight *again = cache.acquire(path, loader);
    EXPECT_NE(again, nullptr);
    // The fixture's counter was still zero here, as the threads counted in slowReads.
    EXPECT_EQ(reads, 1);  // released by all: the file is read again
    cache.release(again);
}

struct OtherWeight
{
    int32_t values[7];
};

TEST_F(WeightCache, EachWeightTypeHasItsOwnLock)
{
    // These caches outlive the test, so what it acquires from them must be released.
    auto &tinyCache  = Evaluation::sharedWeightCache<TinyWeight>();
    auto &otherCache = Evaluation::sharedWeightCache<OtherWeight>();
    EXPECT_EQ(&tinyCache, &Evaluation::sharedWeightCache<TinyWeight>());

    const std::string tinyPath  = writeNet("tiny.bin");
    const std::string otherPath = dir.file("other.bin");
    writeCompressed(otherPath, fileContent(Header {}, bodyBytes(sizeof(OtherWeight))));

    // The tiny load waits inside its lock until the other type's load has finished.
    std::promise<void> entered, otherDone;
    std::future<void>  otherDoneSeen = otherDone.get_future();
    bool               waitedInVain  = false;
    std::atomic<int>   tinyReads {0}, otherReads {0};
    std::thread        tiny([&] {
        CountingLoader<> tinyLoader(tinyReads, [&] {
            entered.set_value();
            // The time limit turns a shared lock into a failure instead of a deadlock: the other
            // load would then be stuck until this wait gave up.
            waitedInVain = otherDoneSeen.wait_for(std::chrono::seconds(10))
                           != std::future_status::ready;
        });
        tinyCache.release(tinyCache.acquire(tinyPath, tinyLoader));
    });
    // Once this returns, the tiny load is inside its header check, so the other acquire really
    // runs during it.
    entered.get_future().wait();
    CountingLoader<OtherWeight> otherLoader(otherReads);
    OtherWeight                *other = otherCache.acquire(otherPath, otherLoader);
    otherDone.set_value();
    tiny.join();

    EXPECT_FALSE(waitedInVain);
    EXPECT_TRUE(holdsBody(other, bodyBytes(sizeof(OtherWeight))));
    EXPECT_EQ(tinyReads + otherReads, 2);
    otherCache.release(other);
}

}  // namespace
