#include "eval/mix6q/mix6qweight.h"

#include <algorithm>
#include <cstring>

namespace Evaluation::mix6q {

namespace {

// Copies the block's fields from their offsets in the file.
void unpackParameterBlock(const char *block, Mix6QWeight &w)
{
    size_t     offset = 0;
    const auto take   = [&](auto &field) {
        std::memcpy(&field, block + offset, sizeof(field));
        offset += sizeof(field);
    };
    take(w.mappingPreluWeight);
    take(w.convWeight);
    take(w.convBias);
    take(w.policyWeight);
    take(w.valueL1Weight);
    take(w.valueL1Bias);
    take(w.valueL2Weight);
    take(w.valueL2Bias);
    take(w.valueL3Weight);
    take(w.valueL3Bias);
    take(w.policyScale);
    take(w.valueScale);
}

static_assert(sizeof(Mix6QWeight::mappingPreluWeight) + sizeof(Mix6QWeight::convWeight)
                  + sizeof(Mix6QWeight::convBias) + sizeof(Mix6QWeight::policyWeight)
                  + sizeof(Mix6QWeight::valueL1Weight) + sizeof(Mix6QWeight::valueL1Bias)
                  + sizeof(Mix6QWeight::valueL2Weight) + sizeof(Mix6QWeight::valueL2Bias)
                  + sizeof(Mix6QWeight::valueL3Weight) + sizeof(Mix6QWeight::valueL3Bias)
                  + sizeof(Mix6QWeight::policyScale) + sizeof(Mix6QWeight::valueScale)
              == PARAMETER_BLOCK_BYTES);

}  // namespace

std::unique_ptr<Mix6QWeight> Mix6QWeightLoader::load(std::istream &in)
{
    int32_t tableCount = 0;
    if (!in.read(reinterpret_cast<char *>(&tableCount), sizeof(tableCount)))
        return nullptr;
    // Checked before anything is allocated: a count whose tables cannot be in the stream must
    // not size the table vector.
    if (tableCount <= 0)
        return nullptr;
    const uint64_t bodyBytes = sizeof(tableCount)
                               + uint64_t(MAPPING_TABLE_BYTES) * uint64_t(tableCount)
                               + PARAMETER_BLOCK_BYTES;
    if (bodyBytes > maxBodyBytes)
        return nullptr;

    // Table by table: a raised count must fail where the stream ends, not reserve memory for
    // tables that are not there. Real files hold one table or one per view.
    auto weight = std::make_unique<Mix6QWeight>();
    weight->mappingTables.reserve(size_t(std::min(tableCount, 2)));
    for (int32_t i = 0; i < tableCount; i++) {
        MappingTable &table = weight->mappingTables.emplace_back();
        if (!in.read(reinterpret_cast<char *>(&table), sizeof(table)))
            return nullptr;
    }

    char block[PARAMETER_BLOCK_BYTES];
    in.read(block, sizeof(block));
    if (in.fail() || !atEndOfStream(in))
        return nullptr;
    unpackParameterBlock(block, *weight);

    // The policy head multiplies unsigned weights with signed activations.
    for (uint8_t &w : weight->policyWeight)
        w ^= 0x80;
    return weight;
}

}  // namespace Evaluation::mix6q
