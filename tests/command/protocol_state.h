#pragma once
// Runs protocol commands inside the test process, on the real protocol state, with standard
// input and output redirected to strings.

#include "command/gomocup.h"
#include "core/config.h"
#include "database/yxdbstorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class ProtocolState : public testing::Test
{
protected:
    void SetUp() override { resetState(); }
    void TearDown() override { resetState(); }

    static void resetState()
    {
        namespace P = Command::GomocupProtocol;
        waitForReply();
        P::board.reset();
        P::options = {};
        P::candidateRangeOverride.reset();
        P::yixinBoardMode                    = false;
        Database::YXDBStorage::announceSaves = true;
        Config::IOCoordMode = CoordConversionMode::NONE;
    }

    static void waitForReply()
    {
        while (Command::GomocupProtocol::thinking.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The think thread clears the flag while it holds the mutex to report.
        std::lock_guard<std::mutex> lock(Command::GomocupProtocol::commandMutex);
    }

    // Runs every command of input, waiting for each search reply like a board manager does,
    // and returns everything printed.
    static std::string run(const std::string &input)
    {
        std::istringstream in(input);
        std::ostringstream out;
        std::streambuf    *oldIn  = std::cin.rdbuf(in.rdbuf());
        std::streambuf    *oldOut = std::cout.rdbuf(out.rdbuf());
        std::cin.clear();
        for (;;) {
            waitForReply();
            if (Command::GomocupProtocol::processCommand())
                break;
        }
        waitForReply();
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cin.clear();
        return out.str();
    }

    // The stones of the protocol board, row by row: '.' empty, 'X' black, 'O' white.
    static std::vector<std::string> stones()
    {
        const Board             &b = *Command::GomocupProtocol::board;
        std::vector<std::string> rows;
        for (int y = 0; y < b.size(); y++) {
            std::string row;
            for (int x = 0; x < b.size(); x++) {
                const Color c = b.cell(Pos(x, y)).piece;
                row += c == BLACK ? 'X' : c == WHITE ? 'O' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }
};
