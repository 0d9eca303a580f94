// A mix6 weight file, loaded for both colours as the evaluator maker loads it.

#include "eval/mix6/mix6evaluator.h"
#include "loader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "weight.bin");
    Fuzz::tolerateErrors([&] {
        Evaluation::mix6::Mix6Evaluator evaluator(15, FREESTYLE, path, path, 0);
    });
    return 0;
}
