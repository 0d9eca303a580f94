// A transposition-table dump, loaded as the protocol's hash load command loads it.

#include "loader_input.h"
#include "search/hashtable.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Search::HashTable table(0);
    std::ifstream file(Fuzz::writeInputFile(data, size, "hash.dump"), std::ios::binary);
    table.load(file);
    return 0;
}
