#pragma once
// Opening storages with the configured database maker.

#include "core/config.h"
#include "database/dbsettings.h"

#include <memory>
#include <string>

namespace Config {

// A maker of Yixin database files with the given file options; it reports a storage that
// cannot be opened as an error line and returns null.
DatabaseMakerFn makeYixinDBMaker(bool compressedSave, bool saveOnClose, int numBackupsOnSave,
                                 bool ignoreCorrupted);

// Opens url (DatabaseURL when empty) with DatabaseMaker; null when no maker is configured.
std::unique_ptr<Database::DBStorage> createDefaultDBStorage(std::string url);

}  // namespace Config
