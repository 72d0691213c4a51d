// Test support: real child processes. A Child is started from a program file with its output
// read through a pipe; the test waits (bounded) for a line it prints, kills it, and collects
// its status; whatever is left running when the object goes is killed and collected.
// ProgramCopies puts copies of a program under unique names in a private folder, so that
// processes can be found by a name no other process has. Header-only, POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace shelftest {

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(out_, other.out_);
        std::swap(status_, other.status_);
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~Child() {
        Kill();
        if (out_ >= 0) ::close(out_);
    }

    // Starts the program with the arguments (argv[0] is the program path); the child's standard
    // output comes to this object, and with `withErrors` its standard error too (else that stays
    // the test's). False when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {},
               bool withErrors = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        const int rc =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    pid_t Pid() const { return pid_; }

    // The read end of the child's output, for a test that reads it in a way of its own (output
    // too large to keep whole); empty of what the waits above have read already.
    int OutputFd() const { return out_; }

    // Reads the child's output until a line equal to `line` has come (at most `timeoutMs`).
    bool WaitForLine(const std::string& line, int timeoutMs = 10000) {
        std::string found;
        return WaitForMatchingLine([&line](std::string_view text) { return text == line; }, found,
                                   timeoutMs);
    }

    // Reads the child's output until a line that begins with `prefix` has come (at most
    // `timeoutMs`) and gives that line, without its line end.
    bool WaitForLineStartingWith(const std::string& prefix, std::string& found,
                                 int timeoutMs = 10000) {
        return WaitForMatchingLine(
            [&prefix](std::string_view text) { return text.substr(0, prefix.size()) == prefix; },
            found, timeoutMs);
    }

    // Reads the child's output until it closes it (at most `timeoutMs`); what came before a
    // time-out is given too.
    std::string ReadAll(int timeoutMs = 20000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        return std::exchange(buffer_, std::string());
    }

    // Kills the child (if it runs) and collects it.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Collect();
    }

    // Waits for the child's end and gives its raw wait status (-1 when there is none).
    int Collect() {
        if (pid_ > 0) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return status_;
    }

    // True once the child has ended (collected or a zombie), without collecting it.
    bool Ended() {
        if (pid_ <= 0) return true;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    // Waits (bounded) until the child has ended.
    bool WaitEnded(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!Ended()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::usleep(10000);
        }
        return true;
    }

private:
    template <typename Match>
    bool WaitForMatchingLine(const Match& match, std::string& found, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t start = 0;
            for (size_t end; (end = buffer_.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::string_view text(buffer_.data() + start, end - start);
                if (match(text)) {
                    found.assign(text);
                    buffer_.erase(0, end + 1);
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{out_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// Copies of one program under names of the test's choosing, in a private folder that goes
// with the object.
class ProgramCopies {
public:
    explicit ProgramCopies(std::string program) : program_(std::move(program)) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("copies-" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++));
        std::filesystem::create_directories(folder_);
    }
    ~ProgramCopies() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ProgramCopies(const ProgramCopies&) = delete;
    ProgramCopies& operator=(const ProgramCopies&) = delete;

    // The path of a copy named `name` (made on first use).
    std::string Copy(const std::string& name) {
        const std::filesystem::path path = folder_ / name;
        if (!std::filesystem::exists(path)) std::filesystem::copy_file(program_, path);
        return path.string();
    }

    const std::filesystem::path& Folder() const { return folder_; }

private:
    static int& Counter() {
        static int counter = 0;
        return counter;
    }

    std::string program_;
    std::filesystem::path folder_;
};

// A name no other process of the system has: the prefix, this process's id and a counter.
inline std::string UniqueName(const std::string& prefix) {
    static int counter = 0;
    return prefix + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

}  // namespace shelftest
