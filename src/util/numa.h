#pragma once
// Binding threads to the processors of a NUMA node, from the topology in sysfs.

#include <cstddef>
#include <string_view>
#include <vector>

struct NumaNode
{
    int              id;    // node number in /sys/devices/system/node/node<id>
    std::vector<int> cpus;  // logical processors of the node
};

struct CpuTopology
{
    std::vector<NumaNode> nodes;
    int                   cores   = 0;  // physical cores
    int                   threads = 0;  // logical processors
};

// Logical processors of a kernel cpu list such as "0-3,8,10-11"; malformed items are skipped.
std::vector<int> parseCpuList(std::string_view text);

// The machine's topology; no nodes when sysfs does not describe one.
CpuTopology readCpuTopology();

// Node position (into topology.nodes) per thread index: cores/nodes threads on each node in
// turn, then the remaining hardware threads round-robin over the nodes.
std::vector<int> numaBindingList(const CpuTopology &topology);

// The node id for the thread with this index, or -1 when none is chosen.
int pickNumaNode(const CpuTopology &topology, size_t index);
int pickNumaNode(size_t index);

// Binds the calling thread to the allowed processors of its node; does nothing without a node.
void bindThreadToGroup(size_t index);
