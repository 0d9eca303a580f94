/*
 * Holds the database settings as mutable inline globals, so source files that include the header
 * share one copy. The merge and the library import read some of them while they run, and nothing
 * here locks, so change them only when no other thread is reading.
 */
#pragma once
// Process-wide settings of the opening database: constant-initialised like the other settings,
// filled by the configuration's database section and the protocol's INFO commands.

#include "database/overwriterule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Database {
class DBStorage;
}

namespace Config {

using DatabaseMakerFn = std::function<std::unique_ptr<Database::DBStorage>(const std::string &path)>;

inline bool        DatabaseEnableByDefault = false;
inline std::string DatabaseType;
inline std::string DatabaseURL;
inline uint64_t DatabaseCacheSize       = 2048;
inline uint64_t DatabaseRecordCacheSize = 16384;
// Empty until assigned; calling it in that state throws std::bad_function_call.
inline DatabaseMakerFn DatabaseMaker;
inline bool    DatabaseReadonlyMode                 = false;
inline int32_t DatabaseQueryPly                     = 3;
inline int32_t DatabasePVIterPerPlyIncrement        = 1;
inline int32_t DatabaseNonPVIterPerPlyIncrement     = 2;
inline int32_t DatabaseQueryResultDepthBoundBias    = 0;
inline int32_t DatabasePVWritePly                   = 1;
inline int32_t DatabasePVWriteMinDepth              = 25;
inline int32_t DatabaseNonPVWritePly                = 0;
inline int32_t DatabaseNonPVWriteMinDepth           = 25;
inline int32_t DatabaseWriteValueRange              = 800;
inline int32_t DatabaseMateWritePly                 = 2;
inline int32_t DatabaseMateWriteMinDepthExact       = 20;
inline int32_t DatabaseMateWriteMinDepthNonExact    = 40;
inline int32_t DatabaseMateWriteMinStep             = 10;
inline int32_t DatabaseExactOverwritePly            = 100;
inline int32_t DatabaseNonExactOverwritePly         = 0;
inline Database::OverwriteRule DatabaseOverwriteRule = Database::OverwriteRule::BetterValueDepthBound;
inline int32_t DatabaseOverwriteExactBias           = 3;
// The library import passes this to checkOverwrite, while the merge passes 0 in its place.
inline int32_t DatabaseOverwriteDepthBoundBias      = -1;
// Compared with the first character of a library node's text: the Black marks when Black is to
// move, the White ones when White is. 'L' and 'W' are tested earlier, so they have no effect as
// marks.
inline char    DatabaseLibBlackWinMark              = 'a';
inline char    DatabaseLibWhiteWinMark              = 'a';
inline char    DatabaseLibBlackLoseMark             = 'c';
inline char    DatabaseLibWhiteLoseMark             = 'c';
inline bool    DatabaseLibIgnoreComment             = false;

}  // namespace Config
