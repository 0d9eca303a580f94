#include "util/output.h"

#include <iostream>
#include <system_error>

namespace {

// Never destroyed: threads and global destructors may still print during exit.
std::mutex &outputMutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

}  // namespace

std::ostream &syncOutput(std::ostream &os, int mode)
{
    if (mode == 0)
        outputMutex().lock();  // throws std::system_error on failure
    else
        outputMutex().unlock();
    return os;
}

OutputLock::OutputLock()
{
    outputMutex().lock();
}

OutputLock::~OutputLock()
{
    outputMutex().unlock();
}

void printLine(std::string_view prefix, std::string_view text)
{
    OutputLock lock;
    std::cout << prefix << text << std::endl;
}
