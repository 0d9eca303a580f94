#pragma once
// Whether a new record may replace the stored record of the same position.

#include "database/dbrecord.h"
#include "database/overwriterule.h"

namespace Database {

bool checkOverwrite(const DBRecord &oldRecord, const DBRecord &newRecord, OverwriteRule rule,
                    int exactBias, int depthBoundBias);

}  // namespace Database
