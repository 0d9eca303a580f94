#pragma once
// The self-play data file and the signal handling that closes it when the process is stopped
// or fails, so that an interrupted run still leaves a complete file.

#include "tuning/datawriter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace Command {

// Owns the mode's writer. A signal may take the writer away at any moment, on any thread;
// a game write already under way keeps it alive and destroys it once it has finished.
class SelfplayWriterSlot
{
public:
    explicit SelfplayWriterSlot(std::unique_ptr<Tuning::DataWriter> writer = nullptr);
    ~SelfplayWriterSlot() { close(); }
    SelfplayWriterSlot(const SelfplayWriterSlot &)            = delete;
    SelfplayWriterSlot &operator=(const SelfplayWriterSlot &) = delete;

    bool hasWriter() const { return slot.load() != nullptr; }
    // Runs write with the writer, or nothing when the slot is already empty.
    void write(const std::function<void(Tuning::DataWriter &)> &write);
    // Empties the slot, then destroys the writer (finishing the file) unless a write is in
    // progress, which then destroys it as it ends. Later calls do nothing.
    void close();

private:
    void destroyPending();

    std::atomic<Tuning::DataWriter *> slot;
    std::atomic<Tuning::DataWriter *> pending {nullptr};
    std::atomic<bool>                 writing {false};
};

// Called by selfplaySignalHandler with the signal number; empty until the mode sets it.
extern std::function<void(int)> selfplaySignalCallback;

void selfplaySignalHandler(int signal);

// Makes the six handled signals (interrupt, termination, invalid memory access, illegal
// instruction, abort, floating-point error) close the slot's writer; restores the previous
// handlers when destroyed, so that no signal reaches the slot after the mode has ended.
//
// Closing a writer frees memory and writes the file, which is unsafe in a handler that has
// interrupted the same work. So the calling thread, and every thread it starts later, blocks
// interrupt and termination; they are taken by a thread of the guard's own that only waits,
// so their handler never interrupts anything. The fault signals can only run on the thread
// that caused them and are handled there.
class SelfplaySignalGuard
{
public:
    explicit SelfplaySignalGuard(SelfplayWriterSlot &slot);
    ~SelfplaySignalGuard();
    SelfplaySignalGuard(const SelfplaySignalGuard &)            = delete;
    SelfplaySignalGuard &operator=(const SelfplaySignalGuard &) = delete;

private:
    int         wakePipe[2] = {-1, -1};
    std::thread receiver;
};

}  // namespace Command
