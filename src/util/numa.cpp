/*
 * Reads the machine's nodes, cores and hardware threads from sysfs and turns them into a list with
 * one node position per thread index, which then picks a node id or pins the calling thread. Data
 * runs from one-line cpu list files through parseCpuList into a CpuTopology, and from there
 * through numaBindingList. Nothing is kept between calls, so each binding reads sysfs again.
 * Missing files, an unreadable mask or a failed binding call end in an empty result or an unbound
 * thread, not in an error.
 */
#include "util/numa.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>

namespace {

// Bound on processor numbers, so a corrupt range cannot exhaust memory.
constexpr int MAX_CPUS = 1 << 20;

// Succeeds only when one number fills the whole text and fits an int, so "3x", "+3", "-1" and an
// empty text are refused. value may change even on failure: "3x" stores 3 first.
bool parseInt(std::string_view text, int &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec]  = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0;
}

// A file that cannot be opened gives an empty string, which parseCpuList turns into an empty list.
std::string readFirstLine(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::string   line;
    std::getline(in, line);
    return line;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Allowed processors of the calling thread, or empty when they cannot be read.
std::vector<int> allowedCpus()
{
    // The kernel answers EINVAL when the mask is smaller than its own, so the size doubles until
    // the call succeeds or MAX_CPUS has been tried.
    for (int count = CPU_SETSIZE; count <= MAX_CPUS; count *= 2) {
        cpu_set_t   *set  = CPU_ALLOC(count);
        const size_t size = CPU_ALLOC_SIZE(count);
        if (!set)
            return {};
        if (sched_getaffinity(0, size, set) == 0) {
            std::vector<int> cpus;
            // Counting upwards leaves the list sorted, which the binary search in
            // bindThreadToGroup needs.
            for (int cpu = 0; cpu < count; cpu++)
                if (CPU_ISSET_S(cpu, size, set))
                    cpus.push_back(cpu);
            CPU_FREE(set);
            return cpus;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            return {};
    }
    return {};
}

}  // namespace

std::vector<int> parseCpuList(std::string_view text)
{
    std::vector<int> cpus;
    text = trimmed(text);
    while (!text.empty()) {
        const size_t     comma = text.find(',');
        std::string_view item  = trimmed(text.substr(0, comma));
        // Without a comma the rest becomes empty and the loop ends; "0-3,8" yields "0-3" and then
        // "8".
        text                   = comma == std::string_view::npos ? "" : text.substr(comma + 1);

        const size_t dash = item.find('-');
        int          first, last;
        if (dash == std::string_view::npos) {
            if (parseInt(item, first))
                cpus.push_back(first);
        }
        else if (parseInt(item.substr(0, dash), first) && parseInt(item.substr(dash + 1), last)
                 && first <= last && last < MAX_CPUS) {
            for (int cpu = first; cpu <= last; cpu++)
                cpus.push_back(cpu);
        }
    }
    return cpus;
}

CpuTopology readCpuTopology()
{
    namespace fs = std::filesystem;
    CpuTopology     topology;
    std::error_code ec;

    // With the error code, a missing directory or a failed step ends the loop instead of throwing.
    for (fs::directory_iterator it("/sys/devices/system/node", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int               id;
        // Only "node" followed by a whole number counts: "node12" gives id 12, while "node" alone
        // fails in parseInt.
        if (name.rfind("node", 0) != 0 || !parseInt(std::string_view(name).substr(4), id))
            continue;
        std::vector<int> cpus = parseCpuList(readFirstLine(it->path() / "cpulist"));
        if (!cpus.empty())  // memory-only nodes have no processors to bind to
            topology.nodes.push_back({id, std::move(cpus)});
    }
    // Directory order is unspecified; sorting by id gives each node a stable position for the
    // binding list.
    std::sort(topology.nodes.begin(), topology.nodes.end(),
              [](const NumaNode &a, const NumaNode &b) { return a.id < b.id; });

    // A core is the set of its hardware threads; count the distinct sets.
    std::set<std::vector<int>> cores;
    for (const NumaNode &node : topology.nodes)
        for (int cpu : node.cpus) {
            const fs::path topo =
                fs::path("/sys/devices/system/cpu") / ("cpu" + std::to_string(cpu)) / "topology";
            std::vector<int> siblings = parseCpuList(readFirstLine(topo / "thread_siblings_list"));
            // Hardware threads of one core list the same siblings, so processors 0 and 4 that both
            // read "0,4" add one entry. A processor without a readable list counts as a core of
            // its own.
            cores.insert(siblings.empty() ? std::vector<int> {cpu} : std::move(siblings));
            topology.threads++;
        }
    topology.cores = static_cast<int>(cores.size());
    return topology;
}

std::vector<int> numaBindingList(const CpuTopology &topology)
{
    std::vector<int> list;
    const int        nodes = static_cast<int>(topology.nodes.size());
    if (nodes == 0)
        return list;
    // With 2 nodes, 8 cores and 16 threads the list starts with four 0s and four 1s, then the
    // eight remaining threads add 0, 1, 0, 1 and so on. The division drops a remainder: 8 cores
    // over 3 nodes give 2 entries each.
    const int perNode = topology.cores / nodes;
    if (perNode > 0)
        for (int n = 0; n < nodes; n++)
            list.insert(list.end(), perNode, n);
    for (int t = 0; t < topology.threads - topology.cores; t++)
        list.push_back(t % nodes);
    return list;
}

int pickNumaNode(const CpuTopology &topology, size_t index)
{
    const std::vector<int> list = numaBindingList(topology);
    return index < list.size() ? topology.nodes[list[index]].id : -1;
}

int pickNumaNode(size_t index)
{
    return pickNumaNode(readCpuTopology(), index);
}

void bindThreadToGroup(size_t index)
{
    const CpuTopology      topology = readCpuTopology();
    const std::vector<int> list     = numaBindingList(topology);
    if (index >= list.size())
        return;

    // Only processors this process may use: binding to others would fail or escape a cpuset.
    const std::vector<int> allowed = allowedCpus();
    std::vector<int>       cpus;
    for (int cpu : topology.nodes[list[index]].cpus)
        if (std::binary_search(allowed.begin(), allowed.end(), cpu))
            cpus.push_back(cpu);
    // When no processor of the node is allowed, the thread keeps the affinity it had.
    if (cpus.empty())
        return;

    // The kernel writes cpu lists in ascending order, so the last entry is the highest and sizes
    // the mask.
    const int    count = cpus.back() + 1;
    cpu_set_t   *set   = CPU_ALLOC(count);
    const size_t size  = CPU_ALLOC_SIZE(count);
    if (!set)
        return;
    CPU_ZERO_S(size, set);
    for (int cpu : cpus)
        CPU_SET_S(cpu, size, set);
    pthread_setaffinity_np(pthread_self(), size, set);  // on failure the thread stays unbound
    CPU_FREE(set);
}
