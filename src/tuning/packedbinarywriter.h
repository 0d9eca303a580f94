#pragma once
// Writes training positions as packed binary game records, plain or as one LZ4 frame.

#include "tuning/datawriter.h"

#include <memory>
#include <string>

namespace Tuning {

class PackedBinaryDataWriter : public DataWriter
{
public:
    // compressorType: 0 stores records as they are, 1 as one LZ4 frame. An existing file is
    // truncated.
    PackedBinaryDataWriter(const std::string &path, int compressorType);
    // Completes the file: an LZ4 frame is ended only here.
    ~PackedBinaryDataWriter() override;

    void writeEntry(const DataEntry &entry) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Tuning
