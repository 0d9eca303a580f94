/*
 * Reads and writes the classic tables as raw memory inside one LZ4 frame. The order is the scaling
 * factor, the combo evaluations, the threat evaluations, then one score block per rule side.
 * readModelFields and exportModel each spell out this order, so a change to one needs the same
 * change in the other. loadModel adds the refresh of the facts derived from the tables.
 */
#include "config/model_file.h"

#include "core/combofacts.h"
#include "core/config.h"
#include "util/compressor.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

namespace Config {

namespace {

// Fields are copied byte for byte with no swapping.
static_assert(std::endian::native == std::endian::little, "the file is little-endian");

// A score entry as stored in the file: two full 16-bit values, self first. In memory both share
// one word with the Pattern4 bits.
struct ScorePair
{
    int16_t self, oppo;
};

using ScoreBlock = ScorePair[PATTERN_COMBO_NB];

// Stops the build when a table's dimensions or element type change the file's size.
static_assert(sizeof(double) + sizeof(PatternComboEvals) + sizeof(ThreatEvals)
                  + RULE_SIDE_NB * sizeof(ScoreBlock)
              == ModelFileContentSize);

// Reads a whole field; a short read installs nothing of it.
template <typename T>
bool readField(std::istream &in, T &buffer)
{
    // A short read sets the stream's fail state but may already have filled part of the buffer, so
    // callers pass a local and copy it only on success.
    in.read(reinterpret_cast<char *>(&buffer), sizeof(T));
    return bool(in);
}

bool readModelFields(std::istream &is)
{
    Compressor    compressor(is, Compressor::LZ4);
    std::istream *in = compressor.openInputStream("");
    if (!in)
        return false;

    double factor;
    if (!readField(*in, factor))
        return false;
    setScalingFactor(factor);

    int16_t evals[RULE_SIDE_NB][PATTERN_COMBO_NB];
    int16_t threats[RULE_SIDE_NB][THREAT_NB];
    if (!readField(*in, evals))
        return false;
    std::memcpy(PatternComboEvals, evals, sizeof(evals));
    if (!readField(*in, threats))
        return false;
    std::memcpy(ThreatEvals, threats, sizeof(threats));

    // Scores are installed one side at a time: if the block for side 2 is cut short, sides 0 and 1
    // already hold the new values.
    for (int side = 0; side < RULE_SIDE_NB; side++) {
        ScoreBlock block;
        if (!readField(*in, block))
            return false;
        // Only the low 14 bits of each value count; the Pattern4 bits stay the running
        // program's own.
        for (int i = 0; i < PATTERN_COMBO_NB; i++) {
            PatternComboScores[side][i].setScores(block[i].self, block[i].oppo);
        }
    }

    // Exactly one model: the content must end here.
    return in->peek() == std::istream::traits_type::eof() && !in->bad();
}

}  // namespace

bool loadModel(std::istream &is)
{
    const bool loaded = readModelFields(is);
    // A failed read may have installed some fields.
    refreshComboFacts();
    return loaded;
}

void exportModel(std::ostream &os)
{
    Compressor    compressor(os, Compressor::LZ4);
    std::ostream &out = compressor.openOutputStream("");

    out.write(reinterpret_cast<const char *>(&ScalingFactor), sizeof(ScalingFactor));
    out.write(reinterpret_cast<const char *>(PatternComboEvals), sizeof(PatternComboEvals));
    out.write(reinterpret_cast<const char *>(ThreatEvals), sizeof(ThreatEvals));
    for (int side = 0; side < RULE_SIDE_NB; side++) {
        // Unpacked into pairs because the packed word also holds Pattern4 bits, which the file
        // does not carry.
        ScoreBlock block;
        for (int i = 0; i < PATTERN_COMBO_NB; i++)
            block[i] = {int16_t(PatternComboScores[side][i].scoreSelf()),
                        int16_t(PatternComboScores[side][i].scoreOppo())};
        out.write(reinterpret_cast<const char *>(block), sizeof(block));
    }
}  // the Compressor ends the frame

}  // namespace Config
