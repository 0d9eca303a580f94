// An npz file of training positions in KataGo's layout, read to its end as tuning reads it.

#include "loader_input.h"
#include "tuning/katagonumpydataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = Fuzz::writeInputFile(data, size, "data.npz");
    Fuzz::tolerateErrors([&] {
        Tuning::KatagoNumpyDataset dataset({path.string()}, FREESTYLE);
        Tuning::DataEntry          entry;
        while (dataset.next(&entry)) {
        }
    });
    return 0;
}
