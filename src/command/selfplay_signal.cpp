#include "command/selfplay_signal.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <pthread.h>
#include <unistd.h>

namespace Command {

std::function<void(int)> selfplaySignalCallback;

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGSEGV, SIGILL, SIGABRT, SIGFPE};

struct sigaction previousActions[std::size(HandledSignals)];
sigset_t         previousMask;

sigset_t asynchronousSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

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

    const sigset_t async = asynchronousSignals();
    pthread_sigmask(SIG_BLOCK, &async, &previousMask);
    if (pipe(wakePipe) != 0) {
        // No receiver: the handler then runs on whichever thread the signal meets.
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        return;
    }
    receiver = std::thread([fd = wakePipe[0]] {
        const sigset_t async = asynchronousSignals();
        pthread_sigmask(SIG_UNBLOCK, &async, nullptr);
        char byte;
        while (read(fd, &byte, 1) < 0 && errno == EINTR) {}
    });
}

SelfplaySignalGuard::~SelfplaySignalGuard()
{
    for (size_t i = 0; i < std::size(HandledSignals); i++)
        sigaction(HandledSignals[i], &previousActions[i], nullptr);
    if (receiver.joinable()) {
        const char byte = 0;
        while (write(wakePipe[1], &byte, 1) < 0 && errno == EINTR) {}
        receiver.join();
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

}  // namespace Command
