#pragma once
// The command-line option parser. Its std::regex use makes GCC report false maybe-uninitialised
// reads inside std::function when sanitizers are on.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <cxxopts.hpp>
#pragma GCC diagnostic pop
