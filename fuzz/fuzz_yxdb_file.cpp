// A Yixin-format database file, opened as the database maker opens it (with and without
// tolerance of corrupted records), then every record read back as a scan of the storage does.

#include "database/yxdbstorage.h"
#include "loader_input.h"

#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "korvi.db");
    for (bool ignoreCorrupted : {false, true}) {
        Fuzz::tolerateErrors([&] {
            Database::YXDBStorage storage(path, true, false, 0, ignoreCorrupted);
            std::vector<std::pair<Database::DBKey, Database::DBRecord>> records;
            storage.scan(0, storage.size(), records);
        });
    }
    return 0;
}
