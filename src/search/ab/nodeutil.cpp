/*
 * Fills the logarithm table once at start-up, so threatComplexity rarely has to call std::log.
 */
#include "search/ab/nodeutil.h"

namespace Search::AB {

const std::array<float, SMALL_LOG_SUMS> smallLogOnePlus = [] {
    std::array<float, SMALL_LOG_SUMS> t;
    for (int s = 0; s < SMALL_LOG_SUMS; s++)
        t[s] = std::log(float(1 + s));
    return t;
}();

}  // namespace Search::AB
