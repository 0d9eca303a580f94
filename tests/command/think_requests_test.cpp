/*
 * Feeds think requests to the protocol code inside the test process and compares the printed reply
 * with the global board and options. The output of run is reduced to its reply line by replyLine
 * and turned into positions by cellsOf, which can then be looked up on the board. Since board,
 * options, thread count and configuration are shared globals, the fixture puts the thread settings
 * back after each test.
 */
#include "command/search_link.h"
#include "protocol_state.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace P = Command::GomocupProtocol;

class ThinkRequests : public ProtocolState
{
protected:
    void SetUp() override
    {
        ProtocolState::SetUp();
        savedThreads = Config::DefaultThreadNum;
        // Short searches; no search here depends on how good its move is.
        run("INFO timeout_match 10000000\nINFO timeout_turn 100\n");
    }
    void TearDown() override
    {
        // The base fixture is torn down before the thread count is set to 0, and the saved default
        // is restored last, so a test that changes it does not affect later ones.
        ProtocolState::TearDown();
        Command::SearchLink::setNumThreads(0);
        Config::DefaultThreadNum = savedThreads;
    }

    // The protocol pairs of a reply such as "3,4 5,6".
    static std::vector<Pos> cellsOf(const std::string &reply)
    {
        std::vector<Pos>   cells;
        std::istringstream is(reply);
        int                x, y;
        char               comma;
        // Reading stops at the first text that is not a pair, so an empty reply or a word such as
        // SWAP gives an empty list. A pass, "0,-1", is read like other pairs.
        while (is >> x >> comma >> y)
            cells.push_back(Pos(x, y));
        return cells;
    }

    // The reply line of a request's output, past the status lines of the search.
    static std::string replyLine(const std::string &out)
    {
        std::istringstream is(out);
        std::string        line, reply;
        // The last line that is not a status line wins; with none, the result is empty and the
        // size checks on it fail.
        while (std::getline(is, line))
            if (line.rfind("MESSAGE ", 0) != 0 && line.rfind("INFO ", 0) != 0)
                reply = line;
        return reply;
    }

    uint64_t savedThreads;
};

TEST_F(ThinkRequests, RepliesArePlayedOnTheBoard)
{
    run("START 15\n");
    const std::string first = replyLine(run("BEGIN\n"));
    ASSERT_EQ(cellsOf(first).size(), 1u) << first;
    const Pos engineMove = cellsOf(first)[0];
    EXPECT_EQ(P::board->cell(engineMove).piece, BLACK);

    // The corner is used unless the engine has just taken it, so the TURN always names an empty
    // cell.
    const Pos        opponent = engineMove == Pos(0, 0) ? Pos(1, 1) : Pos(0, 0);
    const std::string second  = replyLine(run("TURN " + std::to_string(opponent.x()) + ","
                                              + std::to_string(opponent.y()) + "\n"));
    ASSERT_EQ(cellsOf(second).size(), 1u) << second;
    EXPECT_EQ(P::board->ply(), 3);
    // Index n holds the state after the n-th move, so 1, 2 and 3 are the engine's opening, the
    // opponent's stone and the second reply.
    EXPECT_EQ(P::board->stateAt(1).lastMove, engineMove);
    EXPECT_EQ(P::board->stateAt(2).lastMove, opponent);
    EXPECT_EQ(P::board->stateAt(3).lastMove, cellsOf(second)[0]);
}

TEST_F(ThinkRequests, BalanceTwoPlaysBothMovesInTheOrderPrinted)
{
    run("START 15\n");
    const std::string reply = replyLine(run("YXBALANCETWO 100\n"));
    // The bias is stored negated here: 100 becomes -100. YXBALANCEONE, in a later test, stores -40
    // as given.
    EXPECT_EQ(P::options.balanceBias, -100);
    EXPECT_EQ(P::options.balanceMode, Search::SearchOptions::BALANCE_TWO);
    EXPECT_TRUE(P::options.disableOpeningMove);
    const std::vector<Pos> moves = cellsOf(reply);
    ASSERT_EQ(moves.size(), 2u) << reply;
    ASSERT_EQ(P::board->ply(), 2);
    EXPECT_EQ(P::board->stateAt(1).lastMove, moves[0]);
    EXPECT_EQ(P::board->stateAt(2).lastMove, moves[1]);
    EXPECT_EQ(P::board->cell(moves[0]).piece, BLACK);
    EXPECT_EQ(P::board->cell(moves[1]).piece, WHITE);
}

TEST_F(ThinkRequests, PassTurnsAreTakenBackOneByOne)
{
    run("START 15\n");
    // The coordinates 0,-1 are a pass. It counts as Black's move, so the engine answers with a
    // white stone and the ply becomes 2.
    const std::string reply = replyLine(run("TURN 0,-1\n"));
    ASSERT_EQ(cellsOf(reply).size(), 1u) << reply;
    ASSERT_EQ(P::board->ply(), 2);
    EXPECT_EQ(P::board->passMoveCountOf(BLACK), 1);
    EXPECT_EQ(P::board->cell(cellsOf(reply)[0]).piece, WHITE);
    // TAKEBACK removes the latest move whatever cell it names. The first one removes White's stone
    // and exposes the pass; the second removes the pass and lowers Black's pass count.
    EXPECT_EQ(run("TAKEBACK 0,0\n"), "OK\n");
    EXPECT_EQ(P::board->lastMove(), Pos::PASS);
    EXPECT_EQ(run("TAKEBACK 0,0\n"), "OK\n");
    EXPECT_EQ(P::board->ply(), 0);
    EXPECT_EQ(P::board->passMoveCountOf(BLACK), 0);
}

TEST_F(ThinkRequests, RequestsStoreTheirVariationsAndModes)
{
    run("START 15\nYXBOARD 7,7,1 DONE\n");
    replyLine(run("YXNBEST 0\n"));
    // A request for 0 variations is raised to 1.
    EXPECT_EQ(P::options.multiPV, 1);
    replyLine(run("YXNBEST 3\n"));
    EXPECT_EQ(P::options.multiPV, 3);
    replyLine(run("YXBALANCEONE -40\n"));
    EXPECT_EQ(P::options.balanceBias, -40);
    EXPECT_EQ(P::options.balanceMode, Search::SearchOptions::BALANCE_ONE);
    replyLine(run("TURN 3,3\n"));
    // An ordinary TURN must reset what the earlier requests stored, or it would go on searching
    // several variations in balance mode.
    EXPECT_EQ(P::options.multiPV, 1);
    EXPECT_EQ(P::options.balanceMode, Search::SearchOptions::BALANCE_NONE);
    EXPECT_FALSE(P::options.disableOpeningMove);
    // One variation for every empty cell.
    const int stonesBefore = P::board->ply();
    replyLine(run("YXSEARCHDEFEND\n"));
    EXPECT_EQ(P::options.multiPV, 225 - stonesBefore);
}

TEST_F(ThinkRequests, ResultsUseTheOutputConversion)
{
    run("START 15\n");
    Config::IOCoordMode = CoordConversionMode::X_FLIPY;
    testing::internal::CaptureStdout();
    {
        // The output function is called directly rather than through run, so the test holds the
        // command mutex itself.
        std::lock_guard<std::mutex> lock(P::commandMutex);
        P::outputThinkResult(Search::PLAY_MOVE, Pos(3, 4));
        P::outputThinkResult(Search::SWAP, Pos::NONE);
    }
    // On 15 lines the flip turns y = 4 into 14 - 4 = 10 and leaves x alone. Only the text is
    // converted: the stone stands at 3,4, and SWAP adds no move.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3,10\nSWAP\n");
    EXPECT_EQ(P::board->ply(), 1);
    EXPECT_EQ(P::board->cell(Pos(3, 4)).piece, BLACK);
}

TEST_F(ThinkRequests, ThreadCounts)
{
    Config::DefaultThreadNum = 2;
    // No count has been requested yet, so START uses the configured default of 2.
    run("START 15\n");
    EXPECT_EQ(Command::SearchLink::numThreads(), 2u);
    // An explicit count overrides the default and survives further START commands, even with a new
    // board size.
    run("INFO thread_num 3\nSTART 15\nSTART 20\n");
    EXPECT_EQ(Command::SearchLink::numThreads(), 3u);
    // Zero leaves one search thread, and the change takes effect without another START.
    run("INFO thread_num 0\n");
    EXPECT_EQ(Command::SearchLink::numThreads(), 1u);
}

}  // namespace
