// A classic model file, loaded as the model option and the protocol's model command load it.

#include "command/startup.h"
#include "loader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Command::loadModelFromFile(Fuzz::writeInputFile(data, size, "model.bin"));
    return 0;
}
