// A mix6q weight file, loaded as the evaluator maker loads it.

#include "eval/mix6q/mix6qevaluator.h"
#include "loader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "weight.bin");
    Fuzz::tolerateErrors([&] {
        Evaluation::mix6q::Mix6QEvaluator evaluator(15, FREESTYLE, path, 0);
    });
    return 0;
}
