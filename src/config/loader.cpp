/*
 * Turns a TOML text into the process-wide settings. loadConfig parses the whole text first, then
 * passes the tables it finds to their readers in a fixed order: requirement, general, search,
 * database, model. A reader overwrites a setting only when its key is present, so absent keys keep
 * the value held before. Readers reject a text by throwing, which skips the tables still to come
 * and makes loadConfig return false. The combo facts are refreshed on both outcomes.
 */
#include "config/loader.h"

#include "config/database_config.h"
#include "config/model_tables.h"
#include "config/version.h"
#include "core/combofacts.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "database/dbstorage.h"
#include "search/hashtable.h"
#include "search/threadpool.h"
#include "util/output.h"

#include "config/toml.h"

#include <istream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace Config {

namespace {

// One accepted word and the value it selects. readEnum deduces the length of these lists, so a new
// line in a list is enough to accept a new word.
template <typename Enum>
struct NamedValue
{
    std::string_view name;
    Enum             value;
};

constexpr NamedValue<MsgMode> MsgModeNames[] = {
    {"none", MsgMode::NONE},
    {"brief", MsgMode::BRIEF},
    {"normal", MsgMode::NORMAL},
    {"ucilike", MsgMode::UCILIKE},
};

// Case matters here: "X_flipY" is found, while "x_flipy" counts as unknown and selects the
// fallback.
constexpr NamedValue<CoordConversionMode> CoordModeNames[] = {
    {"none", CoordConversionMode::NONE},
    {"X_flipY", CoordConversionMode::X_FLIPY},
    {"flipY_X", CoordConversionMode::FLIPY_X},
};

constexpr NamedValue<CandidateRange> CandidateRangeNames[] = {
    {"square2", CandidateRange::SQUARE2},
    {"square2_line3", CandidateRange::SQUARE2_LINE3},
    {"square3", CandidateRange::SQUARE3},
    {"square3_line4", CandidateRange::SQUARE3_LINE4},
    {"square4", CandidateRange::SQUARE4},
    {"full_board", CandidateRange::FULL_BOARD},
};

// Exact, case-sensitive lookup; an unknown word stores the fallback after a warning naming
// what kind of word it was.
template <typename Enum, size_t N>
void readEnum(const cpptoml::table &t,
              const char          *key,
              Enum                &setting,
              const NamedValue<Enum> (&names)[N],
              Enum                 fallback,
              std::string_view     fallbackName,
              std::string_view     kind)
{
    // A missing key leaves the setting as it was, without a warning.
    auto word = t.get_as<std::string>(key);
    if (!word)
        return;
    for (const auto &entry : names) {
        if (entry.name == *word) {
            setting = entry.value;
            return;
        }
    }
    // Unlike a missing key, an unknown word also replaces a value stored by an earlier load.
    setting = fallback;
    MESSAGEL("Warning: unknown " << kind << " [" << *word << "], reset to [" << fallbackName
                                 << "].");
}

// T is the type asked of the parser and Setting the type stored. An integer that T cannot hold
// makes the typed read throw, which rejects the text before the cast is reached.
template <typename T, typename Setting>
void readValue(const cpptoml::table &t, const char *key, Setting &setting)
{
    if (auto v = t.get_as<T>(key))
        setting = static_cast<Setting>(*v);
}

// Packs a three-part version into one comparable number: [0, 38, 7] gives (38 << 16) | 7 =
// 2490375. The result alone cannot tell a missing key from [0, 0, 0], since both give 0, so
// present carries that difference.
uint64_t readVersion(const cpptoml::table &t, const char *key, const char *error, bool &present)
{
    auto parts = t.get_array_of<int64_t>(key);
    present    = bool(parts);
    if (!parts)
        return 0;
    if (parts->size() != 3)
        throw std::runtime_error(error);
    return packVersion(uint64_t((*parts)[0]), uint64_t((*parts)[1]), uint64_t((*parts)[2]));
}

}  // namespace

void readRequirement(const cpptoml::table &t)
{
    // Set by readVersion in the initialiser of each if, before the condition reads it.
    bool present;
    // Both limits are inclusive. With the engine at 0.38.7, a min_version of [0, 38, 7] passes and
    // [0, 39, 0] is rejected.
    if (uint64_t v = readVersion(t, "min_version", "illegal min_version", present);
        present && v > PackedVersion)
        throw std::runtime_error("config requires newer version of korvi");
    if (uint64_t v = readVersion(t, "max_version", "illegal max_version", present);
        present && v < PackedVersion)
        throw std::runtime_error("config requires older version of korvi");
}

void readGeneral(const cpptoml::table &t)
{
    readValue<bool>(t, "reload_config_each_move", ReloadConfigEachMove);
    readValue<bool>(t, "clear_hash_after_config_loaded", ClearHashAfterConfigLoaded);

    readValue<uint64_t>(t, "default_thread_num", DefaultThreadNum);
    // The held value is tested, not the key, so a zero that was already stored is replaced as
    // well.
    if (DefaultThreadNum == 0) {
        DefaultThreadNum = std::thread::hardware_concurrency();
        MESSAGEL("Setting default thread num to " << DefaultThreadNum << ".");
    }

    // The fallback is given twice, as a value and as the name printed in the warning. Nothing ties
    // the two together, so change them in pairs.
    readEnum(t, "message_mode", MessageMode, MsgModeNames, MsgMode::NONE, "none",
             "message mode");
    readEnum(t, "coord_conversion_mode", IOCoordMode, CoordModeNames,
             CoordConversionMode::NONE, "none", "coordinate conversion mode");
    readEnum(t, "default_candidate_range", DefaultCandidateRange, CandidateRangeNames,
             CandidateRange::SQUARE2_LINE3, "square2_line3", "candidate range");

    readValue<uint64_t>(t, "memory_reserved_mb", MemoryReservedMB);

    // Read as unsigned so that a negative size is rejected; the held value decides, so a
    // size stored by an earlier load is applied again.
    readValue<uint64_t>(t, "default_tt_size_kb", DefaultTTSizeKB);
    // In the background, so that a large table does not hold up the start; the tools that need
    // a deterministic table resize it themselves before they search.
    if (DefaultTTSizeKB >= 0)
        Search::globalHashTable.resize(uint64_t(DefaultTTSizeKB),
                                       Search::HashTable::PageMaking::InBackground);
}

void readSearch(const cpptoml::table &t)
{
    readValue<bool>(t, "aspiration_window", AspirationWindow);
    readValue<bool>(t, "filter_symmetry_root_moves", FilterSymmetryRootMoves);
    readValue<int32_t>(t, "num_iteration_after_mate", NumIterationAfterMate);
    readValue<int32_t>(t, "num_iteration_after_singular_root", NumIterationAfterSingularRoot);
    readValue<int32_t>(t, "max_search_depth", MaxSearchDepth);

    auto timectl = t.get_table("timectl");
    // Without the nested table the time settings all keep their values. Search keys that do not
    // concern time must be read above this return.
    if (!timectl)
        return;
    const cpptoml::table &tc = *timectl;
    readValue<int32_t>(tc, "turn_time_reserved", TurnTimeReserved);
    readValue<double>(tc, "match_space", MatchSpace);
    readValue<double>(tc, "match_space_min", MatchSpaceMin);
    readValue<double>(tc, "average_branch_factor", AverageBranchFactor);
    readValue<double>(tc, "advanced_stop_ratio", AdvancedStopRatio);
    readValue<int32_t>(tc, "move_horizon", MoveHorizon);
    readValue<double>(tc, "time_divisor_scale", TimeDivisorScale);
    readValue<double>(tc, "time_divisor_bias", TimeDivisorBias);
    readValue<double>(tc, "time_divisor_depth_pow", TimeDivisorDepthPow);
    readValue<double>(tc, "falling_factor_scale", FallingFactorScale);
    readValue<double>(tc, "falling_factor_bias", FallingFactorBias);
    readValue<double>(tc, "bestmove_stable_reduction_scale", BestmoveStableReductionScale);
    readValue<double>(tc, "bestmove_stable_prev_reduction_pow", BestmoveStablePrevReductionPow);
}

bool loadConfig(std::istream &is, bool skipModel)
{
    // Done before parsing, so it also holds for a text that is then rejected. With skipModel the
    // evaluator table is not read either, because readModel is what reaches it.
    Search::globalThreadPool.setEvaluatorMaker({});
    Search::globalThreadPool.setDatabaseStorage(nullptr);

    bool loaded = true;
    try {
        cpptoml::parser parser {is};
        auto            root = parser.parse();

        // The requirement goes first, so a version mismatch throws before any reader has changed a
        // setting.
        if (auto t = root->get_table("requirement"))
            readRequirement(*t);
        if (auto t = root->get_table("general"))
            readGeneral(*t);
        if (auto t = root->get_table("search"))
            readSearch(*t);
        if (auto t = root->get_table("database"))
            readDatabase(*t);
        // Skips the whole model table, including its scaling_factor and evaluator entries.
        if (!skipModel)
            if (auto t = root->get_table("model"))
                readModel(*t);
    }
    catch (const std::exception &e) {
        // Parse errors, typed-read errors and the readers' own exceptions all derive from
        // std::exception, so they end here as one error line instead of reaching the caller.
        ERRORL("Failed to load config: " << e.what());
        loaded = false;
    }
    // The model tables may have been written, in whole or in part.
    refreshComboFacts();
    return loaded;
}

}  // namespace Config
