// A text nnuev2 weight file: the evaluator picks the text loader by the ".txt" ending.

#include "eval/nnuev2/evaluator.h"
#include "loader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "weight.txt");
    Fuzz::tolerateErrors([&] {
        Evaluation::nnuev2::NNUEv2Evaluator evaluator(15, FREESTYLE, path, path);
    });
    return 0;
}
