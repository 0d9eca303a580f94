#pragma once
// Training positions read from files of packed binary game records, plain or as one LZ4 frame.

#include "tuning/dataset.h"

#include <memory>
#include <string>
#include <vector>

namespace Tuning {

class PackedBinaryDataset : public Dataset
{
public:
    // Opens every file and the first file's stream.
    explicit PackedBinaryDataset(const std::vector<std::string> &filenames);
    ~PackedBinaryDataset() override;

    bool next(DataEntry *entry) override;
    void reset() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Tuning
