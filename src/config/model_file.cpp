#include "config/model_file.h"

#include <istream>
#include <ostream>

namespace Config {

bool loadModel(std::istream &)
{
    return false;
}

void exportModel(std::ostream &) {}

}  // namespace Config
