// A single npy array, read as each element type the training datasets read.

#include "loader_input.h"
#include "tuning/npy.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

template <typename T>
void load(const std::string &bytes)
{
    std::istringstream    in(bytes);
    std::vector<uint32_t> shape;
    bool                  fortranOrder;
    std::vector<T>        values;
    Fuzz::tolerateErrors([&] {
        Npy::loadArray(in, shape, fortranOrder, values);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    load<float>(bytes);
    load<uint8_t>(bytes);
    load<int16_t>(bytes);
    return 0;
}
