// An npz file of training positions in KataGo's layout, read to its end as tuning reads it.

#include "input_file.h"
#include "tuning/katagonumpydataset.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "data.npz");
    try {
        Tuning::KatagoNumpyDataset dataset({path.string()}, FREESTYLE);
        Tuning::DataEntry          entry;
        while (dataset.next(&entry)) {
        }
    }
    catch (const std::exception &) {
    }
    return 0;
}
