#pragma once
// Drives the korvi executable the way a board manager does: its input stays open, commands are
// written one line at a time, and replies are read line by line with a time limit.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Whether text is one x,y pair on a board of the given size, or the pass 0,-1.
inline bool isMoveReply(const std::string &text, int size)
{
    if (text == "0,-1")
        return true;
    const size_t comma = text.find(',');
    auto         coord = [size](const std::string &n) {
        return !n.empty() && n.size() <= 2
               && n.find_first_not_of("0123456789") == std::string::npos && std::stoi(n) < size;
    };
    return comma != std::string::npos && coord(text.substr(0, comma))
           && coord(text.substr(comma + 1));
}

// Whether text is prefix, a number of milliseconds, then " ms." (the load-time lines).
inline bool isTimedLine(const std::string &text, const std::string &prefix)
{
    const std::string suffix = " ms.";
    if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0
        || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string ms = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return ms.find_first_not_of("0123456789") == std::string::npos;
}

class ProtocolDriver
{
public:
    // Starts the binary in dir with the given arguments.
    explicit ProtocolDriver(const std::filesystem::path &dir, std::vector<std::string> args = {})
    {
        int in[2], out[2];
        // Close-on-exec, so that a second engine does not hold this one's input open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            std::vector<char *> argv {const_cast<char *>(KORVI_BINARY)};
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(KORVI_BINARY, argv.data());
            _exit(127);
        }
        close(in[0]), close(out[1]);
        toEngine   = in[1];
        fromEngine = out[0];
        signal(SIGPIPE, SIG_IGN);
    }

    ~ProtocolDriver()
    {
        if (toEngine >= 0)
            close(toEngine);
        waitExit(std::chrono::seconds(20));
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(fromEngine);
    }

    void send(const std::string &line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toEngine, text.data(), text.size()), ssize_t(text.size()));
    }

    // Ends the engine's input and waits for it to exit; its exit code, or -1 on a time-out.
    int closeInput(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        close(toEngine);
        toEngine = -1;
        return waitExit(limit);
    }

    // The next output line of any kind; nothing when none arrives in time.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p {fromEngine, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char          chunk[4096];
            const ssize_t n = read(fromEngine, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer.append(chunk, size_t(n));
        }
    }

    // The next reply: status and analysis lines (MESSAGE, INFO) before it are kept in messages.
    std::string reply(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        while (auto line = nextLine(limit)) {
            if (line->rfind("MESSAGE ", 0) == 0 || line->rfind("INFO ", 0) == 0)
                messages.push_back(*line);
            else
                return *line;
        }
        ADD_FAILURE() << "no reply in time";
        return "<no reply>";
    }

    // Ends the input and reads everything the engine prints until it exits: every line must be
    // a status or analysis line. The exit code, or -1 on a time-out.
    int closeInputExpectingNoReply(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        close(toEngine);
        toEngine            = -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto line = nextLine(limit)) {
            if (line->rfind("MESSAGE ", 0) != 0 && line->rfind("INFO ", 0) != 0)
                ADD_FAILURE() << "unexpected reply: " << *line;
            messages.push_back(*line);
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        return waitExit(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    }

    std::vector<std::string> messages;

private:
    int waitExit(std::chrono::milliseconds limit)
    {
        if (pid <= 0)
            return exitCode;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid      = -1;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitCode;
            }
            usleep(1000);
        }
        return -1;
    }

    pid_t       pid        = -1;
    int         toEngine   = -1;
    int         fromEngine = -1;
    int         exitCode   = -1;
    std::string buffer;
};
