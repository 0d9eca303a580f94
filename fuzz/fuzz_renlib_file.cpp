// A Renlib library, imported into an empty database as the protocol's library command does, on
// the Renju rules it is usually made for and on Freestyle.

#include "database/libimport.h"
#include "database/yxdbstorage.h"
#include "loader_input.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "library.lib");
    for (Rule rule : {RENJU, FREESTYLE}) {
        // The storage's file is never written, so every import starts empty.
        Database::YXDBStorage storage(Fuzz::scratchDirectory() / "library.db", false, false, 0,
                                      false);
        std::ifstream         in(path, std::ios::in | std::ios::binary);
        Database::importLibToDatabase(storage, in, rule, 15);
    }
    return 0;
}
