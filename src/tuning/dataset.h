#pragma once
// A source of training positions read one by one from a list of files.

#include "tuning/dataentry.h"

namespace Tuning {

class Dataset
{
public:
    virtual ~Dataset() = default;
    // Overwrites *entry with the next position, or reads and drops it when entry is null.
    // Moves on to the next file when one is used up; false once every file is. Malformed data
    // throws a std::runtime_error naming the fault.
    virtual bool next(DataEntry *entry) = 0;
    // Rewinds to the first entry of the first file.
    virtual void reset() = 0;
};

}  // namespace Tuning
