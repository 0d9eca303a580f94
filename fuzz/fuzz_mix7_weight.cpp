// A mix7 weight file, loaded for both colours as the evaluator maker loads it.

#include "eval/mix7/mix7evaluator.h"
#include "loader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "weight.bin");
    Fuzz::tolerateErrors([&] {
        Evaluation::mix7::Mix7Evaluator evaluator(15, FREESTYLE, path, path, 0);
    });
    return 0;
}
