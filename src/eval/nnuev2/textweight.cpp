/*
 * Parses a text network from a stream into a freshly allocated weight record, strictly in
 * sequence: the header items, the indexed mapping rows, then the named parameters. A static table
 * drives the last stage, pairing each name with a byte offset, a value count and a type, so one
 * loop fills all those fields. The first mismatch ends the load through a common failure path, and
 * the partly filled record is freed with its unique_ptr.
 */
#include "eval/nnuev2/textweight.h"

#include "util/output.h"

#include <cstddef>
#include <istream>
#include <string>
#include <type_traits>

namespace Evaluation::nnuev2 {

namespace {

struct Parameter
{
    const char *name;
    size_t      offset;  // in the record
    int         count;
    bool        isFloat;
};

// The count covers all dimensions of a field: trunkconv1_w[4][64] takes 512 bytes, and 512 / 2
// gives 256 values, read with the last index running fastest. The type argument must match the
// field's element type, since it sets both the count and the way the values are parsed.
#define KORVI_NNUEV2_PARAM(field, type)                                                  \
    Parameter                                                                            \
    {                                                                                    \
        #field, offsetof(Weight, field), int(sizeof(Weight::field) / sizeof(type)),      \
            std::is_same_v<type, float>                                                  \
    }

// The loader expects the names in exactly this order. The mapping table is absent because its rows
// carry indices and are read separately, and the padding fields because the text has no values for
// them; they stay zero.
const Parameter PARAMETERS[] = {
    KORVI_NNUEV2_PARAM(g1lr_w, int16_t),          KORVI_NNUEV2_PARAM(h1conv_w, int16_t),
    KORVI_NNUEV2_PARAM(h1conv_b, int16_t),        KORVI_NNUEV2_PARAM(h1lr1_w, int16_t),
    KORVI_NNUEV2_PARAM(h1lr2_w, int16_t),         KORVI_NNUEV2_PARAM(h3lr_w, int16_t),
    KORVI_NNUEV2_PARAM(h3lr_b, int16_t),          KORVI_NNUEV2_PARAM(trunkconv1_w, int16_t),
    KORVI_NNUEV2_PARAM(trunkconv1_b, int16_t),    KORVI_NNUEV2_PARAM(trunklr1_w, int16_t),
    KORVI_NNUEV2_PARAM(trunkconv2_w, int16_t),    KORVI_NNUEV2_PARAM(trunklr2p_w, int16_t),
    KORVI_NNUEV2_PARAM(trunklr2p_b, int16_t),     KORVI_NNUEV2_PARAM(trunklr2v_w, int16_t),
    KORVI_NNUEV2_PARAM(trunklr2v_b, int16_t),     KORVI_NNUEV2_PARAM(policy_linear_w, int16_t),
    KORVI_NNUEV2_PARAM(scale_policyInv, float),   KORVI_NNUEV2_PARAM(scale_beforemlpInv, float),
    KORVI_NNUEV2_PARAM(valuelr_w, float),         KORVI_NNUEV2_PARAM(valuelr_b, float),
    KORVI_NNUEV2_PARAM(mlp_w1, float),            KORVI_NNUEV2_PARAM(mlp_b1, float),
    KORVI_NNUEV2_PARAM(mlp_w2, float),            KORVI_NNUEV2_PARAM(mlp_b2, float),
    KORVI_NNUEV2_PARAM(mlp_w3, float),            KORVI_NNUEV2_PARAM(mlp_b3, float),
    KORVI_NNUEV2_PARAM(mlpfinal_w, float),        KORVI_NNUEV2_PARAM(mlpfinal_b, float),
};

#undef KORVI_NNUEV2_PARAM

// Formatted extraction of count values; false at the first that fails (an int16 out of range
// fails too).
template <typename T>
bool readValues(std::istream &in, T *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!(in >> values[i]))
            return false;
    return true;
}

class TextWeightLoader : public WeightLoader<Weight>
{
public:
    std::unique_ptr<Weight> load(std::istream &in) override
    {
        auto        weight = std::make_unique<Weight>();  // all zero, paddings included
        std::string word;
        if (!(in >> word) || word != "v2")
            return fail("Wrong model type:", word);
        int groupSize = 0, mlpChannel = 0;
        // A missing or malformed number leaves 0 here, so the message then shows 0.
        if (!(in >> groupSize) || groupSize != 64)
            return fail("Wrong group size:", std::to_string(groupSize));
        if (!(in >> mlpChannel) || mlpChannel != 64)
            return fail("Wrong mlp channel:", std::to_string(mlpChannel));
        if (!readName(in, word) || word != "mapping")
            return fail("Wrong parameter name:", word);

        // A negative count lists no rows; more rows than the table holds is malformed.
        long long rowCount = 0;
        if (!(in >> rowCount) || rowCount > LINE_SHAPE_CODE_NB)
            return fail("Wrong mapping row count:", std::to_string(rowCount));
        for (long long i = 0; i < rowCount; i++) {
            long long row = -1;
            if (!(in >> row))
                return fail("Failed to read values of:", "mapping");
            // Checked before the row is used as an array index. Rows may come in any order, and a
            // repeated index overwrites the earlier row.
            if (row < 0 || row >= LINE_SHAPE_CODE_NB)
                return fail("Wrong mapping row index:", std::to_string(row));
            if (!readValues(in, weight->mapping[row], 128))
                return fail("Failed to read values of:", "mapping");
        }

        char *record = reinterpret_cast<char *>(weight.get());
        for (const Parameter &p : PARAMETERS) {
            // The name check also catches a wrong number of values in the parameter before: a
            // surplus number is taken for the next name and rejected here, while a missing one
            // makes readValues fail on the name that follows.
            if (!readName(in, word) || word != p.name)
                return fail("Wrong parameter name:", word);
            const bool ok = p.isFloat
                ? readValues(in, reinterpret_cast<float *>(record + p.offset), p.count)
                : readValues(in, reinterpret_cast<int16_t *>(record + p.offset), p.count);
            if (!ok)
                return fail("Failed to read values of:", p.name);
        }
        // Reading stops at the last value of the last parameter; whatever follows in the stream is
        // not looked at.
        return weight;
    }

    // Formatted extraction skips a carriage return as whitespace, so CRLF line ends parse without
    // newline translation.
    bool readsBinary() const override { return true; }

private:
    // A failed read leaves the word empty, so a cut file names nothing.
    static bool readName(std::istream &in, std::string &word)
    {
        // At the end of input, extraction gives up before touching the string, which would
        // otherwise still hold the previous name.
        word.clear();
        return bool(in >> word);
    }

    static std::unique_ptr<Weight> fail(const char *message, const std::string &item)
    {
        ERRORL(message << item);
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<WeightLoader<Weight>> makeTextWeightLoader()
{
    return std::make_unique<TextWeightLoader>();
}

}  // namespace Evaluation::nnuev2
