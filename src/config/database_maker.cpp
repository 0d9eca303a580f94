/*
 * Builds the function that opens Yixin databases and calls whichever maker is configured, turning
 * a failed open into an error line and a null storage.
 */
#include "config/database_maker.h"

#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "util/clock.h"
#include "util/output.h"
#include "util/paths.h"

#include <exception>
#include <filesystem>

namespace Config {

DatabaseMakerFn makeYixinDBMaker(bool compressedSave, bool saveOnClose, int numBackupsOnSave,
                                 bool ignoreCorrupted)
{
    // The options are captured by value, so the maker can be stored and called after this function
    // returns. The return type is spelled out because the two returns differ in type.
    return [=](const std::string &url) -> std::unique_ptr<Database::DBStorage> {
        try {
            const std::filesystem::path path = url;
            std::error_code             ec;
            // Asked before the storage is constructed. With ec a failed check gives false instead
            // of throwing, and then just the "Loaded" line is left out.
            const bool                  existed = std::filesystem::exists(path, ec);
            const int64_t               start   = now();
            MESSAGEL("Opening yixin database at " << pathToConsoleString(path) << " ...");
            auto storage = std::make_unique<Database::YXDBStorage>(
                path, compressedSave, saveOnClose, numBackupsOnSave, ignoreCorrupted);
            if (existed)
                MESSAGEL("Loaded Yixin database (" << storage->size() << " records) using "
                                                   << now() - start << " ms.");
            return storage;
        }
        catch (const std::exception &e) {
            ERRORL("Failed to create yixin database: " << e.what());
            return nullptr;
        }
    };
}

std::unique_ptr<Database::DBStorage> createDefaultDBStorage(std::string url)
{
    // A table without a database type leaves DatabaseMaker empty, and an empty maker must not be
    // called.
    if (!DatabaseMaker)
        return nullptr;
    return DatabaseMaker(url.empty() ? DatabaseURL : url);
}

}  // namespace Config
