#pragma once
// Training positions read from npz files in KataGo's layout: per sample the side to move, the
// stones as packed bit planes, the game result and a policy target over the cells.

#include "core/types.h"
#include "tuning/dataset.h"

#include <memory>
#include <string>
#include <vector>

namespace Tuning {

class KatagoNumpyDataset : public Dataset
{
public:
    // The files carry no rule, so every entry gets the given one. Checks that every file opens
    // and loads the first.
    KatagoNumpyDataset(std::vector<std::string> filenames, Rule rule);
    ~KatagoNumpyDataset() override;

    bool next(DataEntry *entry) override;
    void reset() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
    Rule                  rule;
};

}  // namespace Tuning
