// Every test starts from the process's initial settings: a listener takes them before the
// first test and puts them back after each one, so tests hold in any order and in one process.

#include "command/gomocup.h"
#include "command/startup.h"
#include "core/combofacts.h"
#include "core/config.h"
#include "database/dbsettings.h"
#include "database/dbstorage.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One list expanded three times, to declare a field, to copy it from Config and to copy it back,
// so the three cannot drift apart. A setting missing here keeps what a test wrote to it and leaks
// into the next test. Each name must be an assignable variable of Config; the array tables are
// handled separately.
#define KORVI_SETTINGS(X) \
    X(EvaluatorWlrMateValue) \
    X(EvaluatorMarginWinLossScale) \
    X(EvaluatorMarginWinLossExp) \
    X(EvaluatorMarginScale) \
    X(EvaluatorDrawBlackWinRate) \
    X(EvaluatorDrawRatio) \
    X(ReloadConfigEachMove) \
    X(ClearHashAfterConfigLoaded) \
    X(DefaultThreadNum) \
    X(MessageMode) \
    X(IOCoordMode) \
    X(DefaultCandidateRange) \
    X(MemoryReservedMB) \
    X(DefaultTTSizeKB) \
    X(AspirationWindow) \
    X(FilterSymmetryRootMoves) \
    X(MaxSearchDepth) \
    X(NumIterationAfterMate) \
    X(NumIterationAfterSingularRoot) \
    X(TurnTimeReserved) \
    X(MatchSpace) \
    X(MatchSpaceMin) \
    X(AverageBranchFactor) \
    X(AdvancedStopRatio) \
    X(MoveHorizon) \
    X(TimeDivisorScale) \
    X(TimeDivisorBias) \
    X(TimeDivisorDepthPow) \
    X(FallingFactorScale) \
    X(FallingFactorBias) \
    X(BestmoveStableReductionScale) \
    X(BestmoveStablePrevReductionPow) \
    X(DatabaseEnableByDefault) \
    X(DatabaseType) \
    X(DatabaseURL) \
    X(DatabaseCacheSize) \
    X(DatabaseRecordCacheSize) \
    X(DatabaseMaker) \
    X(DatabaseReadonlyMode) \
    X(DatabaseQueryPly) \
    X(DatabasePVIterPerPlyIncrement) \
    X(DatabaseNonPVIterPerPlyIncrement) \
    X(DatabaseQueryResultDepthBoundBias) \
    X(DatabasePVWritePly) \
    X(DatabasePVWriteMinDepth) \
    X(DatabaseNonPVWritePly) \
    X(DatabaseNonPVWriteMinDepth) \
    X(DatabaseWriteValueRange) \
    X(DatabaseMateWritePly) \
    X(DatabaseMateWriteMinDepthExact) \
    X(DatabaseMateWriteMinDepthNonExact) \
    X(DatabaseMateWriteMinStep) \
    X(DatabaseExactOverwritePly) \
    X(DatabaseNonExactOverwritePly) \
    X(DatabaseOverwriteRule) \
    X(DatabaseOverwriteExactBias) \
    X(DatabaseOverwriteDepthBoundBias) \
    X(DatabaseLibBlackWinMark) \
    X(DatabaseLibWhiteWinMark) \
    X(DatabaseLibBlackLoseMark) \
    X(DatabaseLibWhiteLoseMark) \
    X(DatabaseLibIgnoreComment) \
    X(ScalingFactor)

// A snapshot of the process-wide state that tests may change. Its plain fields hold no usable
// values until take has run, so restore must come after it.
struct Settings
{
// The field borrows the type of the setting, so it follows when that type changes. It also takes
// its name, which is why the code below writes Config:: for the global and the bare name for the
// copy.
#define KORVI_FIELD(name) decltype(Config::name) name;
    KORVI_SETTINGS(KORVI_FIELD)
#undef KORVI_FIELD
    decltype(Config::PatternComboEvals)  patternComboEvals;
    // Arrays cannot be assigned, so these are copied with memcpy. As decltype keeps the array
    // type, sizeof on the field covers the whole table.
    decltype(Config::PatternComboScores) patternComboScores;
    decltype(Config::ThreatEvals)        threatEvals;
    std::filesystem::path                exeDirectory, configPath, overrideModelPath;
    bool                                 allowInternalConfig, classicModelLoaded, yixinBoardMode;
    Search::SearchOptions                protocolOptions;
    std::optional<CandidateRange>        candidateRangeOverride;
    uint64_t                             hashClusters;

    void take()
    {
#define KORVI_TAKE(name) name = Config::name;
        KORVI_SETTINGS(KORVI_TAKE)
#undef KORVI_TAKE
        std::memcpy(patternComboEvals, Config::PatternComboEvals, sizeof patternComboEvals);
        std::memcpy(patternComboScores, Config::PatternComboScores, sizeof patternComboScores);
        std::memcpy(threatEvals, Config::ThreatEvals, sizeof threatEvals);
        exeDirectory        = Command::exeDirectory;
        configPath          = Command::configPath;
        overrideModelPath   = Command::overrideModelPath;
        allowInternalConfig = Command::allowInternalConfig;
        classicModelLoaded  = Command::classicModelLoaded;
        yixinBoardMode      = Command::GomocupProtocol::yixinBoardMode;
        protocolOptions     = Command::GomocupProtocol::options;
        candidateRangeOverride = Command::GomocupProtocol::candidateRangeOverride;
        // Kept as a count so that restore can tell whether a test resized the table.
        hashClusters        = Search::globalHashTable.clusterCount();
    }

    // Stops the workers first, then puts the values back, so no search runs while settings change
    // under it. Evaluator maker, database storage and protocol board are not in the snapshot: they
    // go back to empty, whatever they were at the start. Being const, it leaves the snapshot fit
    // for use after the next test as well.
    void restore() const
    {
        Search::ThreadPool &pool = Search::globalThreadPool;
        // The flag has to go up before the wait, or a search without a limit of its own could keep
        // waitForIdle from returning.
        pool.stopThinking = true;
        pool.waitForIdle();
        pool.setNumThreads(0);
        pool.setEvaluatorMaker({});
        pool.setDatabaseStorage(nullptr);
        // Lowered again once the pool is idle, or the next test's search would find the stop flag
        // already raised.
        pool.stopThinking = false;

#define KORVI_RESTORE(name) Config::name = name;
        KORVI_SETTINGS(KORVI_RESTORE)
#undef KORVI_RESTORE
        Config::setScalingFactor(ScalingFactor);
        std::memcpy(Config::PatternComboEvals, patternComboEvals, sizeof patternComboEvals);
        std::memcpy(Config::PatternComboScores, patternComboScores, sizeof patternComboScores);
        std::memcpy(Config::ThreatEvals, threatEvals, sizeof threatEvals);
        // Comes after the pattern tables are copied back, so the refresh does not work from a
        // test's values.
        refreshComboFacts();
        Command::exeDirectory        = exeDirectory;
        Command::configPath          = configPath;
        Command::overrideModelPath   = overrideModelPath;
        Command::allowInternalConfig = allowInternalConfig;
        Command::classicModelLoaded  = classicModelLoaded;
        Command::GomocupProtocol::yixinBoardMode      = yixinBoardMode;
        Command::GomocupProtocol::options             = protocolOptions;
        Command::GomocupProtocol::candidateRangeOverride = candidateRangeOverride;
        Command::GomocupProtocol::board.reset();

        // 16 clusters per KB.
        if (Search::globalHashTable.clusterCount() != hashClusters)
            Search::globalHashTable.resize(hashClusters / 16);
        // Finishing and clearing happen whether or not the size changed, so no entry of one test
        // can answer a search of the next. For a resize, a count of 16384 clusters asks for 16384
        // / 16 = 1024 KB.
        Search::globalHashTable.finishTouching();
        Search::globalHashTable.clear();
    }
};

class SettingsRestorer : public testing::EmptyTestEventListener
{
    // Fires inside RUN_ALL_TESTS, so whatever main sets up before that call belongs to the
    // snapshot.
    void OnTestProgramStart(const testing::UnitTest &) override { initial.take(); }
    // GoogleTest sends this event after the fixture's TearDown, so a fixture can still use the
    // pool and settings while it cleans up.
    void OnTestEnd(const testing::TestInfo &) override { initial.restore(); }

    Settings initial;
};

// The initializer runs for its side effect, during static initialization and so before main; the
// constant itself is not read. As nothing refers to it, this object has to be linked in directly,
// not left for the linker to pick from a static library.
const bool registered = [] {
    // Append takes ownership of the listener, so there is no delete.
    testing::UnitTest::GetInstance()->listeners().Append(new SettingsRestorer);
    return true;
}();

}  // namespace
