/*
 * Turns the evaluator table of the configuration into a maker that builds an evaluator for a given
 * board size and rule. The type word picks a row of a fixed table, and the maker keeps that row
 * together with the parsed weight configurations, so files are chosen when the maker is called and
 * not when the configuration is read. On a call the configurations are tried in order until one
 * fits the board. Reading the configuration also installs the maker on the thread pool, sets the
 * blend settings and reports weight files that cannot be read.
 */
#include "config/evaluator_config.h"

#include "config/loader.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "eval/evaluatorerrors.h"
#include "eval/mix6/mix6evaluator.h"
#include "eval/mix6q/mix6qevaluator.h"
#include "eval/mix7/mix7evaluator.h"
#include "eval/nnuev2/evaluator.h"
#include "search/threadpool.h"
#include "util/output.h"
#include "util/paths.h"

#include "config/toml.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iomanip>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace Config {

namespace {

using EvaluatorPtr = std::unique_ptr<Evaluation::Evaluator>;

// What one weight configuration hands a construction function. Single-file types get their
// file as black.
struct WeightPaths
{
    fs::path black;
    fs::path white;
};

using ConstructFn = EvaluatorPtr (*)(int boardSize, Rule rule, const WeightPaths &paths,
                                     int alignBoardSize);

// One supported type. The two flags tell the generic code which keys matter to it:
// acceptsColourFiles allows a separate file for each colour, and hasAlignBoardSize makes
// align_board_size be read and checked.
struct EvaluatorType
{
    std::string_view name;
    bool             acceptsColourFiles;
    bool             hasAlignBoardSize;
    ConstructFn      construct;
};

EvaluatorPtr makeMix6(int boardSize, Rule rule, const WeightPaths &paths, int alignBoardSize)
{
    return std::make_unique<Evaluation::mix6::Mix6Evaluator>(boardSize, rule, paths.black,
                                                             paths.white, alignBoardSize);
}

// This type takes a single file, which weightPathsOf stores as black, so paths.white is not used.
EvaluatorPtr makeMix6Q(int boardSize, Rule rule, const WeightPaths &paths, int alignBoardSize)
{
    return std::make_unique<Evaluation::mix6q::Mix6QEvaluator>(boardSize, rule, paths.black,
                                                                alignBoardSize);
}

EvaluatorPtr makeMix7(int boardSize, Rule rule, const WeightPaths &paths, int alignBoardSize)
{
    return std::make_unique<Evaluation::mix7::Mix7Evaluator>(boardSize, rule, paths.black,
                                                             paths.white, alignBoardSize);
}

// The unnamed parameter is there to match ConstructFn; the table marks this type as having no
// alignment, so it receives 0.
EvaluatorPtr makeNNUEv2(int boardSize, Rule rule, const WeightPaths &paths, int)
{
    return std::make_unique<Evaluation::nnuev2::NNUEv2Evaluator>(boardSize, rule, paths.black,
                                                                 paths.white);
}

// A new type needs a row here and a construction function. Rows have static storage, so makers may
// keep pointers to them.
constexpr EvaluatorType EvaluatorTypes[] = {
    {"mix6nnue", true, true, makeMix6},
    {"mix6qnnue", false, true, makeMix6Q},
    {"mix7nnue", true, true, makeMix7},
    {"nnuev2", true, false, makeNNUEv2},
};

double readReal(const cpptoml::table &t, const char *key, double fallback)
{
    return t.get_as<double>(key).value_or(fallback);
}

// A board of another size than 5..22 cannot be built, so neither can its value sums.
int checkedAlignBoardSize(int64_t size)
{
    // The range is tested on the 64-bit value, before the cast to int could change it. 0 is let
    // through as well as the board sizes.
    if (size != 0 && (size < MIN_BOARD_SIZE || size > MAX_BOARD_SIZE))
        throw std::runtime_error("align_board_size " + std::to_string(size)
                                 + " is out of range: must be 0 or between "
                                 + std::to_string(MIN_BOARD_SIZE) + " and "
                                 + std::to_string(MAX_BOARD_SIZE) + ".");
    return int(size);
}

// Everything a maker captures; read only once built.
struct MakerState
{
    // Shared ownership keeps the parsed configurations alive as long as a maker needs them, even
    // after the rest of the configuration is gone.
    std::shared_ptr<cpptoml::table_array> weightConfigs;
    const EvaluatorType                  *type;
    int64_t                               defaultAlignBoardSize;
};

// The files one weight configuration names, resolved. Throws std::runtime_error when its keys
// do not name them.
WeightPaths weightPathsOf(const EvaluatorType &type, const cpptoml::table &config)
{
    // Stays empty when weight_file is missing and the type accepts colour files;
    // readWeightFilePaths takes the empty path as the sign to look for the two colour keys.
    fs::path weightFile;
    if (auto file = config.get_as<std::string>("weight_file"))
        weightFile = resolvePath(fs::path(*file));
    else if (!type.acceptsColourFiles)
        throw std::runtime_error("must specify weight_file in weight configs.");

    WeightPaths paths {weightFile, weightFile};
    // weight_file wins when it is given beside the colour keys, because readWeightFilePaths
    // returns it for both colours without looking further.
    if (type.acceptsColourFiles)
        std::tie(paths.black, paths.white) = readWeightFilePaths(weightFile, config);
    return paths;
}

// Returns the evaluator of the first configuration that can be constructed for the board, or null
// after reporting why there is none. The order in the configuration is therefore the order of
// preference.
EvaluatorPtr makeEvaluator(const MakerState &s, int boardSize, Rule rule)
{
    try {
        if (s.weightConfigs) {
            for (const auto &config : *s.weightConfigs) {
                const WeightPaths paths = weightPathsOf(*s.type, *config);

                int align = 0;
                // The configuration's own key goes before the table's default: a default of 15 and
                // a key of 20 give 20. Other types keep 0.
                if (s.type->hasAlignBoardSize)
                    align = checkedAlignBoardSize(config->get_as<int64_t>("align_board_size")
                                                      .value_or(s.defaultAlignBoardSize));

                // Only an UnsupportedEvaluatorError from the construction moves on to the next
                // configuration. Anything else, such as missing keys or an alignment out of range,
                // reaches the outer handler and ends the search, even if a later configuration
                // would fit.
                try {
                    return s.type->construct(boardSize, rule, paths, align);
                }
                catch (const Evaluation::UnsupportedEvaluatorError &) {
                    // This weight file is not made for the board: try the next configuration.
                }
            }
        }
    }
    catch (const std::exception &e) {
        ERRORL("Evaluator " << s.type->name << " failed to initialized: " << e.what());
        return nullptr;
    }

    if (MessageMode != MsgMode::NONE)
        MESSAGEL("Evaluator " << s.type->name << " disabled: no compatible weight config found.");
    return nullptr;
}

// The type and weight configurations of a table that makes an evaluator; a null type for one
// that makes none. Throws std::runtime_error for an unknown type word.
std::pair<const EvaluatorType *, std::shared_ptr<cpptoml::table_array>>
evaluatorOf(const cpptoml::table &t)
{
    auto typeName = t.get_as<std::string>("type");
    auto weights  = t.get_table_array("weights");
    // Checked before the type word is looked up, so an unknown word without weights gives the
    // empty result and does not throw.
    if (!typeName || !weights || weights->get().empty())
        return {};

    const auto type = std::find_if(std::begin(EvaluatorTypes), std::end(EvaluatorTypes),
                                   [&](const EvaluatorType &e) { return e.name == *typeName; });
    if (type == std::end(EvaluatorTypes))
        throw std::runtime_error("unsupported evaluator type");
    return {type, weights};
}

// type has to be a row of EvaluatorTypes, since the maker keeps its address. The lambda copies the
// state, and the copies share one set of weight configurations.
Search::EvaluatorMaker makerOf(const EvaluatorType                 &type,
                               std::shared_ptr<cpptoml::table_array> weights,
                               const cpptoml::table                 &t)
{
    MakerState state {std::move(weights), &type, 0};
    if (type.hasAlignBoardSize)
        state.defaultAlignBoardSize = t.get_as<int64_t>("align_board_size").value_or(0);
    return [state](int boardSize, Rule rule) { return makeEvaluator(state, boardSize, rule); };
}

bool isReadable(const fs::path &path)
{
    // Both tests are needed: on some systems a directory can be opened as a stream, and a regular
    // file may still refuse to open.
    return isRegularFile(path) && std::ifstream(path, std::ios::binary).is_open();
}

// A weight file that cannot be read would fail every search, so it is reported while the
// configuration is read. Configurations whose keys name no file are left to the maker.
void reportUnreadableWeightFiles(const EvaluatorType &type, const cpptoml::table_array &configs)
{
    // Paths already named in an error line, so a file used for both colours or by several
    // configurations is reported once.
    std::vector<fs::path> reported;
    for (const auto &config : configs) {
        WeightPaths paths;
        try {
            paths = weightPathsOf(type, *config);
        }
        catch (const std::runtime_error &) {
            continue;
        }
        for (const fs::path &path : {paths.black, paths.white}) {
            if (isReadable(path)
                || std::find(reported.begin(), reported.end(), path) != reported.end())
                continue;
            reported.push_back(path);
            ERRORL("Evaluator " << type.name << " cannot read weight file "
                                << std::quoted(pathToConsoleString(path)));
        }
    }
}

}  // namespace

std::pair<fs::path, fs::path> readWeightFilePaths(const fs::path       &weightFile,
                                                  const cpptoml::table &weightConfig)
{
    // A single file serves both colours, and the colour keys are then not read.
    if (!weightFile.empty())
        return {weightFile, weightFile};
    auto black = weightConfig.get_as<std::string>("weight_file_black");
    auto white = weightConfig.get_as<std::string>("weight_file_white");
    if (!black || !white)
        throw std::runtime_error(
            "must specify weight_file_black and weight_file_white in weight configs.");
    return {resolvePath(fs::path(*black)),
            resolvePath(fs::path(*white))};
}

// Builds the maker without touching the thread pool or the global settings, which readEvaluator
// does.
Search::EvaluatorMaker makeEvaluatorMaker(const cpptoml::table &t)
{
    const auto [type, weights] = evaluatorOf(t);
    return type ? makerOf(*type, weights, t) : Search::EvaluatorMaker {};
}

void readEvaluator(const cpptoml::table &t)
{
    const auto [type, weights] = evaluatorOf(t);
    if (!type)
        return;
    // Past the test above, so a table without an evaluator leaves the installed maker and the
    // blend settings as they were.
    Search::globalThreadPool.setEvaluatorMaker(makerOf(*type, weights, t));

    // Missing keys store these defaults, so values from an earlier read do not remain. The two
    // draw settings are also limited to 0..1: a draw_ratio of 1.7 becomes 1.0.
    EvaluatorWlrMateValue       = readReal(t, "wlr_mate_value", 0.995);
    EvaluatorMarginWinLossScale = readReal(t, "margin_winloss_scale", 1.0);
    EvaluatorMarginWinLossExp   = readReal(t, "margin_winloss_exp", 3.0);
    EvaluatorMarginScale        = readReal(t, "margin_scale", 360.0);
    EvaluatorDrawBlackWinRate   = std::clamp(readReal(t, "draw_black_winrate", 0.5), 0.0, 1.0);
    EvaluatorDrawRatio          = std::clamp(readReal(t, "draw_ratio", 1.0), 0.0, 1.0);

    MESSAGEL("Evaluator set to " << type->name << ".");
    // This only reports; the maker stays installed even when a file is unreadable.
    reportUnreadableWeightFiles(*type, *weights);
}

}  // namespace Config
