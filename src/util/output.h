#pragma once
// The process-wide output lock: every console line is written whole under it.

#include <mutex>
#include <ostream>
#include <sstream>
#include <string_view>

// Mode 0 locks the output mutex, mode 1 releases it. Prefer OutputLock, which cannot leak the lock.
std::ostream &syncOutput(std::ostream &os, int mode);

// RAII holder of the output lock.
class OutputLock
{
public:
    OutputLock();
    ~OutputLock();
    OutputLock(const OutputLock &)            = delete;
    OutputLock &operator=(const OutputLock &) = delete;
};

// Writes prefix + text and a flushed end of line to standard output, under the lock.
void printLine(std::string_view prefix, std::string_view text);

// Formats outside the lock so an exception while formatting never holds it.
#define KORVI_PRINT_LINE(prefix, expr)            \
    do {                                          \
        std::ostringstream korvi_line_;           \
        korvi_line_ << expr;                      \
        printLine(prefix, korvi_line_.str());     \
    } while (0)

#define MESSAGEL(expr) KORVI_PRINT_LINE("MESSAGE ", expr)
#define ERRORL(expr)   KORVI_PRINT_LINE("ERROR ", expr)
#define INFOL(expr)    KORVI_PRINT_LINE("INFO ", expr)
