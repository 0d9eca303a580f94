#include "command/selfplay_signal.h"

#include <csignal>
#include <iterator>

namespace Command {

std::function<void(int)> selfplaySignalCallback;

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGSEGV, SIGILL, SIGABRT, SIGFPE};

struct sigaction previousActions[std::size(HandledSignals)];

}  // namespace

SelfplayWriterSlot::SelfplayWriterSlot(std::unique_ptr<Tuning::DataWriter> writer)
    : slot(writer.release())
{}

void SelfplayWriterSlot::write(const std::function<void(Tuning::DataWriter &)> &write)
{
    // Raising the flag before looking at the slot pairs with close(), which empties the slot
    // before looking at the flag: either this sees no writer or close() sees the write.
    writing = true;
    if (Tuning::DataWriter *writer = slot.load())
        write(*writer);
    writing = false;
    destroyPending();
}

void SelfplayWriterSlot::close()
{
    Tuning::DataWriter *writer = slot.exchange(nullptr);
    if (!writer)
        return;
    pending = writer;
    if (!writing)
        destroyPending();
}

void SelfplayWriterSlot::destroyPending()
{
    delete pending.exchange(nullptr);
}

void selfplaySignalHandler(int signal)
{
    if (selfplaySignalCallback)
        selfplaySignalCallback(signal);
}

SelfplaySignalGuard::SelfplaySignalGuard(SelfplayWriterSlot &slot)
{
    selfplaySignalCallback = [&slot](int) { slot.close(); };

    // One-shot: after the handler the signal takes its default course, so a fault raised
    // again ends the process and a second interrupt stops it.
    struct sigaction action {};
    action.sa_handler = selfplaySignalHandler;
    action.sa_flags   = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(HandledSignals); i++)
        sigaction(HandledSignals[i], &action, &previousActions[i]);
}

SelfplaySignalGuard::~SelfplaySignalGuard()
{
    for (size_t i = 0; i < std::size(HandledSignals); i++)
        sigaction(HandledSignals[i], &previousActions[i], nullptr);
}

}  // namespace Command
