#pragma once
// The TOML parser. Its option<T> leaves the value uninitialised when empty, which GCC reports
// as a maybe-uninitialised read once the typed lookups are inlined.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <cpptoml.h>
#pragma GCC diagnostic pop
