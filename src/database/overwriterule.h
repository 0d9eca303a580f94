#pragma once

namespace Database {

// Which of two records for one position is kept (see checkOverwrite).
enum class OverwriteRule : int {
    Disabled              = 0,
    Always                = 1,
    BetterLabel           = 2,
    BetterValue           = 3,
    BetterDepthBound      = 4,
    BetterValueDepthBound = 5,
};

}  // namespace Database
