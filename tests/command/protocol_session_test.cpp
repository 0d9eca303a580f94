/*
 * Checks the command loop at two levels: whole sessions through the executable, with exit code and
 * both output streams compared exactly, and the word reader alone on in-memory streams, where
 * failed and broken input can be set up directly.
 */
#include "command/gomocup.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using ProtocolSession = KorviRun;

const std::string AboutLine =
    "name=\"Korvi\", version=\"0.38.07\", author=\"Korvi developers\", country=\"International\"\n";

TEST_F(ProtocolSession, Transcripts)
{
    struct Case
    {
        const char *name;
        std::string input, out;
    };
    const Case cases[] = {
        {"about in any case", "ABOUT\nabout\n  AbOuT\r\nEND\n", AboutLine + AboutLine + AboutLine},
        {"unknown words", "hello world\nEND\n",
         "ERROR Unknown command: HELLO\nERROR Unknown command: WORLD\n"},
        {"stop has no reply", "stop\nYxStop\nEND\n", ""},
        {"game words before start", "TURN 7,7\nrestart\n",
         "ERROR No game has been started.\nERROR Unknown command: 7,7\n"
         "ERROR No game has been started.\n"},
        {"end stops reading", "ABOUT\nend\nABOUT\nfoo\n", AboutLine},
        {"end of input ends the loop", "ABOUT\n", AboutLine},
        {"a last word without whitespace is not run", "ABOUT\nABOUT", AboutLine},
        {"empty input", "", ""},
    };
    // END and the end of input are both normal exits: code 0 and nothing on standard error.
    for (const Case &c : cases) {
        RunResult r = run("", c.input);
        EXPECT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// The failed extraction sets failbit but leaves "abc" unread, so the reader has to clear the state
// before reading. ABOUT then touches the end of input without whitespace after it and is not
// returned as a word.
TEST(CommandWord, MalformedNumberLeavesTheNextWordReadable)
{
    std::istringstream is("abc ABOUT");
    int                n;
    is >> n;  // what a handler does with a malformed number
    ASSERT_TRUE(is.fail());

    std::string word;
    ASSERT_TRUE(Command::GomocupProtocol::readCommandWord(is, word));
    EXPECT_EQ(word, "abc");
    EXPECT_FALSE(Command::GomocupProtocol::readCommandWord(is, word));  // ends at end of input
}

// Unlike a failed number, badbit must not be cleared and read past, even though a complete word is
// waiting.
TEST(CommandWord, BrokenStreamEndsTheInput)
{
    std::istringstream is("ABOUT\n");
    is.setstate(std::ios::badbit);
    std::string word;
    EXPECT_FALSE(Command::GomocupProtocol::readCommandWord(is, word));
}

}  // namespace
