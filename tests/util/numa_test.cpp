/*
 * Exercises processor-list parsing, the spreading of threads over nodes, and the binding of a live
 * thread. The parsing and placement tests use fixed inputs with worked-out answers, so they do not
 * depend on the host. The last test reads the real topology and compares a thread's affinity
 * before and after binding.
 */
#include "util/numa.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

// Gives each node one processor, numbered by its place in the list and not by its id: {0, 2} puts
// processor 1 in node 2. The core and thread totals are set separately and need not match those
// processor lists.
CpuTopology topology(std::vector<int> nodeIds, int cores, int threads)
{
    CpuTopology t;
    int         cpu = 0;
    for (int id : nodeIds)
        t.nodes.push_back({id, {cpu++}});
    t.cores   = cores;
    t.threads = threads;
    return t;
}

TEST(Numa, ParseCpuList)
{
    using V = std::vector<int>;
    // In the last row the reversed range, the word, the number without a start and the range
    // without an end are each dropped, and parsing goes on, leaving 2.
    const std::pair<const char *, V> cases[] = {
        {"0-3,8,10-11\n", {0, 1, 2, 3, 8, 10, 11}},
        {"5", {5}},
        {"", {}},
        {"\n", {}},
        {"3-1,x,2,-4,7-", {2}},
    };
    for (auto [text, cpus] : cases)
        EXPECT_EQ(parseCpuList(text), cpus) << text;
}

TEST(Numa, BindingListOfSyntheticTopologies)
{
    using V = std::vector<int>;
    struct Case
    {
        CpuTopology topo;
        V           list;
    };
    // With 2 nodes, 4 cores and 8 threads, each node first gets 4 / 2 = 2 entries, then the
    // remaining 8 - 4 = 4 alternate. With 3 nodes and 2 cores the share per node is 0, so just the
    // 4 - 2 = 2 round-robin entries remain.
    const Case cases[] = {
        {topology({0}, 8, 16), V(16, 0)},                // one node, SMT: all on node 0
        {topology({0, 1}, 4, 4), {0, 0, 1, 1}},          // two nodes, no SMT
        {topology({0, 1}, 4, 8), {0, 0, 1, 1, 0, 1, 0, 1}},  // second threads round-robin
        {topology({0, 1, 2}, 2, 4), {0, 1}},             // fewer cores than nodes
        {topology({}, 8, 16), {}},                       // unknown topology
    };
    for (const Case &c : cases)
        EXPECT_EQ(numaBindingList(c.topo), c.list);
}

TEST(Numa, PickNodeAnswersNodeIdsAndStopsBeyondTheMachine)
{
    const CpuTopology one = topology({0}, 8, 16);
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(pickNumaNode(one, i), 0);
    // Index 16 is the first past the 16 threads; -1 means no node.
    EXPECT_EQ(pickNumaNode(one, 16), -1);

    const CpuTopology two = topology({0, 1}, 4, 4);
    const int         expected[] = {0, 0, 1, 1, -1};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(pickNumaNode(two, i), expected[i]) << i;

    // Node numbers need not be contiguous.
    const CpuTopology sparse = topology({0, 2}, 2, 2);
    // The second thread lands on the node at position 1, whose id is 2; the id must come back.
    EXPECT_EQ(pickNumaNode(sparse, 1), 2);

    EXPECT_EQ(pickNumaNode(topology({}, 4, 4), 0), -1);
}

// Returns the calling thread's processors in ascending order, which the set intersection below
// relies on.
std::vector<int> currentAffinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(set), &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

TEST(Numa, BindingStaysInsideNodeAndAllowedSet)
{
    const CpuTopology machine = readCpuTopology();
    // The second index, about a million, lies past the thread count of ordinary machines and so
    // covers the unbound case.
    for (size_t index : {size_t(0), size_t(1) << 20}) {
        // Affinity belongs to a thread, so each index gets a fresh one; binding the test's own
        // thread would narrow the starting set of the next round.
        std::thread([&] {
            const std::vector<int> before = currentAffinity();
            bindThreadToGroup(index);
            const std::vector<int> after = currentAffinity();
            // Expected: the node's processors that the thread was allowed; none means unbound.
            std::vector<int> expected;
            const int        node = pickNumaNode(machine, index);
            for (const NumaNode &n : machine.nodes)
                if (n.id == node)
                    std::set_intersection(n.cpus.begin(), n.cpus.end(), before.begin(),
                                          before.end(), std::back_inserter(expected));
            EXPECT_EQ(after, expected.empty() ? before : expected) << "node " << node;
        }).join();
    }
}

}  // namespace
