/*
 * Saves hash tables as compressed dumps, loads them back and compares the tables through probes
 * and through their decompressed bytes. Uncompressed, a dump is a 32-byte tag, an 8-byte cluster
 * count, one generation byte and then 64 bytes per cluster; the tests rely on these offsets to
 * inspect or damage single fields. The helpers move between table, compressed file and raw bytes,
 * so a test can dump, edit the raw content, compress it again and load it. A refused load must
 * leave the target table unchanged.
 */
#include "core/hash.h"
#include "search/hashtable.h"
#include "util/compressor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Search::HashTable;

// Arguments of one store call. The ply is left out because the helpers store and probe at ply 0,
// where mate values need no shift.
struct Entry
{
    uint64_t key;
    int      value, eval;
    bool     isPv;
    Bound    bound;
    Pos      move;
    int      depth;
};

// Entries are written under the table's current generation. A later one may replace an earlier one
// in a full cluster, so not every key need be found afterwards.
void storeAll(HashTable &tt, const std::vector<Entry> &entries)
{
    for (const Entry &e : entries)
        tt.store(e.key, e.value, e.eval, e.isPv, e.bound, e.move, e.depth, 0);
}

// The same seed gives the same list. Every third value lies near a mate score and the others are
// ordinary: i = 3 gives 29987 and i = 4 gives -100. Moves stay on a 15x15 board while n is at most
// 225.
std::vector<Entry> sampleEntries(int n, uint64_t seed)
{
    SplitMix64         rng(seed);
    std::vector<Entry> entries;
    for (int i = 0; i < n; i++)
        entries.push_back({rng(), i % 3 ? 100 * i - 500 : 29990 - i, -7 * i, bool(i & 1),
                           Bound(i & 3), Pos(i % 15, i / 15), i % 40});
    return entries;
}

// Every entry of a reads the same from b.
void expectSameEntries(HashTable &a, HashTable &b, const std::vector<Entry> &entries)
{
    for (const Entry &e : entries) {
        // The outputs for a and b start out different, so a hit that leaves a field unset shows up
        // as a mismatch.
        int   va = 0, ea = 0, da = 0, vb = 1, eb = 1, db = 1;
        bool  pa = false, pb = true;
        Bound ba = BOUND_NONE, bb = BOUND_EXACT;
        Pos   ma = Pos::NONE, mb = Pos::PASS;
        const bool hitA = a.probe(e.key, va, ea, pa, ba, ma, da, 0);
        const bool hitB = b.probe(e.key, vb, eb, pb, bb, mb, db, 0);
        // A key that was replaced during storing may miss, but then it has to miss in both tables.
        ASSERT_EQ(hitA, hitB);
        if (hitA) {
            EXPECT_EQ(va, vb);
            EXPECT_EQ(ea, eb);
            EXPECT_EQ(pa, pb);
            EXPECT_EQ(ba, bb);
            EXPECT_EQ(ma, mb);
            EXPECT_EQ(da, db);
        }
    }
}

std::string dumpOf(const HashTable &tt)
{
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    std::ostringstream out;
    EXPECT_TRUE(tt.dump(out));
    return out.str();
}

std::string decompress(const std::string &frame)
{
    std::istringstream in(frame);
    Compressor         compressor(in, Compressor::LZ4);
    std::istream      *is = compressor.openInputStream("");
    return std::string(std::istreambuf_iterator<char>(*is), std::istreambuf_iterator<char>());
}

std::string compress(const std::string &raw)
{
    std::ostringstream out;
    {
        // The inner scope destroys the compressor before out is read, so output written at its end
        // is part of the returned string.
        Compressor compressor(out, Compressor::LZ4);
        compressor.openOutputStream("").write(raw.data(), std::streamsize(raw.size()));
    }
    return out.str();
}

// Refusal shows either as false or as an exception from the stream, so callers with damaged input
// must handle both.
bool load(HashTable &tt, const std::string &file)
{
    std::istringstream in(file);
    return tt.load(in);
}

// Reads four bytes in little-endian order whatever the host's order: 10 00 00 00 gives 16. The
// uint8_t cast stops bytes from 0x80 up from being sign-extended over the others.
uint32_t wordAt(const std::string &raw, size_t offset)
{
    uint32_t w = 0;
    for (int i = 3; i >= 0; i--)
        w = w << 8 | uint8_t(raw[offset + i]);
    return w;
}

// A clear skips tables that hold nothing; a probe hit that refreshes a never-written entry
// writes to the table all the same, and the clear after it must undo that.
TEST(HashTableDump, ClearUndoesAGenerationRefreshOfAnEmptyEntry)
{
    HashTable tt(0);
    tt.generation = 7;
    int   value = 0, eval = 0, depth = 0;
    bool  isPv  = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos::NONE;
    // The key's low 32 bits are zero, which equals the XOR of an empty entry's three zero words,
    // so the probe hits although nothing was stored. Generation 7 differs from the entry's 0,
    // which triggers the refresh.
    ASSERT_TRUE(tt.probe(0xabcd000000000000ULL, value, eval, isPv, bound, move, depth, 0));
    tt.clear();

    HashTable          fresh(0);
    std::ostringstream cleared, empty;
    ASSERT_TRUE(tt.dump(cleared));
    ASSERT_TRUE(fresh.dump(empty));
    // The generation is part of the dump, so clear must also bring it back to that of a new table.
    EXPECT_EQ(cleared.str(), empty.str());
}

TEST(HashTableDump, RoundTrip)
{
    const std::vector<Entry> entries = sampleEntries(60, 5);
    HashTable                tt(1);
    storeAll(tt, entries);
    tt.generation = 37;
    storeAll(tt, sampleEntries(10, 6));  // some entries of the current generation too

    const std::string file = dumpOf(tt);
    // Starts smaller than the dumped table, so the load has to take its size from the file: 16
    // clusters of 64 bytes.
    HashTable         copy(0);
    ASSERT_TRUE(load(copy, file));
    EXPECT_EQ(copy.clusterCount(), 16u);
    EXPECT_EQ(copy.generation, 37);
    EXPECT_EQ(copy.usagePermille(), tt.usagePermille());
    // Compared before the probes below, since a hit on an entry of an older generation can rewrite
    // it.
    EXPECT_EQ(decompress(dumpOf(copy)), decompress(file));  // every entry, byte for byte
    expectSameEntries(tt, copy, entries);
}

// The file is a standard LZ4 frame; its content is laid out field by field as documented.
TEST(HashTableDump, FileLayout)
{
    const auto dir  = std::filesystem::temp_directory_path();
    // The process id keeps test processes running at the same time from sharing files.
    const auto path = dir / ("korvi_tt_" + std::to_string(::getpid()) + ".dump");
    const auto raw  = dir / ("korvi_tt_" + std::to_string(::getpid()) + ".raw");

    const uint64_t key = 0x9e3779b97f4a7c15ULL;
    HashTable      tt(1);
    tt.generation = 200;
    tt.store(key, 29990, -1234, true, BOUND_LOWER, Pos(7, 9), 12, 3);
    {
        // The scope closes the stream, so the whole file is on disk before lz4 opens it.
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(tt.dump(out));
    }
    const std::string cmd = "lz4 -dcq '" + path.string() + "' > '" + raw.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream     in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::filesystem::remove(raw);

    // 32 + 8 + 1 header bytes plus 16 clusters of 64 bytes make 1065.
    ASSERT_EQ(bytes.size(), 1065u);
    EXPECT_EQ(bytes.substr(0, 32), std::string("KORVI HASH DUMP VER 001") + std::string(9, '\0'));
    EXPECT_EQ(wordAt(bytes, 32), 16u);
    EXPECT_EQ(wordAt(bytes, 36), 0u);
    EXPECT_EQ(uint8_t(bytes[40]), 200);

    // The high half of the 128-bit product scales the key to 0..15. With 16 clusters that is the
    // key's top four bits, here 9.
    const size_t cluster = size_t((unsigned __int128)key * 16 >> 64);
    for (size_t c = 0; c < 16; c++) {
        const size_t base = 41 + 64 * c;
        EXPECT_EQ(wordAt(bytes, base + 60), 0u);  // padding
        for (size_t e = 0; e < 5; e++) {
            // A first store into an empty cluster takes entry 0; the other entries must still be
            // zero.
            if (c == cluster && e == 0)
                continue;
            for (size_t w = 0; w < 3; w++)
                EXPECT_EQ(wordAt(bytes, base + 12 * e + 4 * w), 0u) << c << " " << e;
        }
    }
    const size_t   base = 41 + 64 * cluster;
    // The evaluation fills the upper half and the value the lower. The mate score 29990 at ply 3
    // is stored as 29993, relative to the position and not to the root.
    const uint32_t w1   = uint32_t(uint16_t(-1234)) << 16 | (29990 + 3);
    // From the low end: the move in bits 0 to 12, the bound from bit 13, the PV flag in bit 15,
    // the depth plus 20 from bit 16 and the generation from bit 24.
    const uint32_t w2   = int(Pos(7, 9)) | 2u << 13 | 1u << 15 | (12u + 20) << 16 | 200u << 24;
    EXPECT_EQ(wordAt(bytes, base + 4), w1);
    EXPECT_EQ(wordAt(bytes, base + 8), w2);
    // Word 0 ties the key to both data words, so XORing the three words gives back the key's low
    // 32 bits.
    EXPECT_EQ(wordAt(bytes, base), uint32_t(key) ^ w1 ^ w2);
}

// Replaces only the eight count bytes, low byte first, and keeps the cluster data, so the count no
// longer matches the length.
std::string withCount(std::string raw, uint64_t count)
{
    for (int i = 0; i < 8; i++)
        raw[32 + i] = char(count >> (8 * i));
    return raw;
}

TEST(HashTableDump, BadFilesLeaveTheTableAsItWas)
{
    HashTable source(1);
    storeAll(source, sampleEntries(40, 8));
    const std::string raw = decompress(dumpOf(source));
    ASSERT_EQ(raw.size(), 1065u);

    std::string otherVersion = raw, paddingSet = raw;
    otherVersion[22]         = '2';
    paddingSet[31]           = 1;
    // A count of 2^58 + 1 times 64 bytes wraps to just 64, so a check on the product alone could
    // take it for a small table. Count 17 asks for 64 bytes more than present, and 15 leaves 64
    // over.
    const std::string cases[] = {
        compress(raw.substr(0, raw.size() - 1)),    // one byte short
        compress(raw + '\0'),                       // one byte extra
        compress(otherVersion),
        compress(paddingSet),
        compress(withCount(raw, 0)),
        compress(withCount(raw, 17)),               // one cluster more than present
        compress(withCount(raw, 15)),               // one cluster less
        compress(withCount(raw, (1ULL << 58) + 1)),  // byte count wraps in 64 bits
        compress(withCount(raw, 1ULL << 40)),        // far more than the file can hold
        compress(raw.substr(0, 20)),                // header cut
        dumpOf(source).substr(0, 40),               // compressed file cut
        std::string(),                              // empty file
        raw,                                        // not compressed
    };

    const std::vector<Entry> entries = sampleEntries(80, 9);
    // 32 clusters against the files' 16, so a load that resizes before it has checked the file is
    // noticed.
    HashTable                target(2);
    storeAll(target, entries);
    target.generation       = 3;
    const std::string before = decompress(dumpOf(target));
    // The target is not refilled between cases, so each refusal is also tested on a table that has
    // been through the earlier ones.
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        bool loaded = true;
        try {
            loaded = load(target, cases[i]);
        }
        catch (const std::runtime_error &) {  // a corrupt frame may be reported by the stream
            loaded = false;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(target.clusterCount(), 32u);
        EXPECT_EQ(target.generation, 3);
        EXPECT_EQ(decompress(dumpOf(target)), before);
    }
    ASSERT_TRUE(load(target, compress(raw)));  // the same content, whole, is accepted
    EXPECT_EQ(target.clusterCount(), 16u);
}

TEST(HashTableDump, TornEntryReadsAsMiss)
{
    // One cluster: both keys land in entry 0 of their own table.
    SplitMix64     rng(21);
    const uint64_t x = rng(), y = rng();
    HashTable      tt(0);
    tt.store(x, 100, 10, false, BOUND_EXACT, Pos(1, 1), 5, 0);
    const std::string rawX = decompress(dumpOf(tt));
    // Empties the only cluster so that y also goes to entry 0 and its words line up with those of
    // x.
    tt.clear();
    tt.store(y, -200, 20, true, BOUND_LOWER, Pos(2, 2), 9, 0);
    const std::string rawY = decompress(dumpOf(tt));

    // Words 0 and 2 of x's store with word 1 of y's, as if two threads had written at once.
    std::string torn = rawX;
    torn.replace(41 + 4, 4, rawY, 41 + 4, 4);
    // The load accepts the file, because its header and length are right; the mismatch inside the
    // entry is left for probe to find.
    ASSERT_TRUE(load(tt, compress(torn)));
    int   value = 0, eval = 0, depth = 0;
    bool  isPv = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos::NONE;
    EXPECT_FALSE(tt.probe(x, value, eval, isPv, bound, move, depth, 0));
    EXPECT_FALSE(tt.probe(y, value, eval, isPv, bound, move, depth, 0));
    // With its own word 1 back in place x is found again, so the torn word alone caused the miss.
    ASSERT_TRUE(load(tt, compress(rawX)));
    EXPECT_TRUE(tt.probe(x, value, eval, isPv, bound, move, depth, 0));
    EXPECT_EQ(value, 100);
}

}  // namespace
